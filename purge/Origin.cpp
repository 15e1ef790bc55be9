/*
 * Prints where a removed message came from, working from its decoded header in run.currentMessage
 * and the two user bases. printOrigin first has classifyOrigin open the bases, choose one line and
 * release their pages, then prints author, addressee and subject itself. A base is searched only
 * for a network user's name or a local author. These searches overwrite the engine's status, so a
 * caller must read an earlier result before calling.
 */
#include "purge/Origin.h"

#include "bbs/Text.h"
#include "bbs/UserBases.h"
#include "isam/KeyEncodings.h"
#include "isam/Keys.h"
#include "purge/MaintenanceRun.h"

namespace vellox::purge {

namespace {

// Keeps the F/T/S line within 80 columns: labels of 4, 3 and 3 characters plus three fields of 23
// make 79.
constexpr std::size_t shownWidth = 23;
constexpr std::size_t packedNameLength = 19;

// TCNETUSR's key 1: the name packed into 19 bytes, then the network id.
constexpr std::size_t networkIdOffset = 19;
constexpr std::size_t networkIdLength = 4;

void line(MaintenanceRun& run, int colour, const std::string& text) {
    run.setColour(colour);
    run.printLine(text);
}

// The network user whose id is the message's: TCNETUSR's network users are
// the entries whose names begin with "*"; the walk stops at the first entry
// outside them. Empty when none has the id.
std::string networkUploader(MaintenanceRun& run, int32_t id) {
    isam::Engine& e = run.engine;
    int32_t record = 0;
    std::string key = isam::packName("*", packedNameLength);
    // Both calls replace key with the entry found, which the body then reads; a failed search ends
    // the loop through isamOk.
    for (isam::searchKey(e, run.networkUserBase, 1, record, key); e.isamOk;
         isam::nextKey(e, run.networkUserBase, 1, record, key)) {
        const std::string name = isam::unpackName(std::string_view(key).substr(0, packedNameLength));
        if (name.empty() || name[0] != '*') break;
        // The min keeps substr from throwing on a key shorter than 19 bytes: a 10-byte key gives
        // an empty id part.
        if (isam::keyToLong(std::string_view(key).substr(std::min(key.size(), networkIdOffset), networkIdLength)) == id) {
            return name;
        }
    }
    return "";
}

}  // namespace

std::string padTo23(std::string_view text) {
    std::string out(text.substr(0, shownWidth));
    out.resize(shownWidth, ' ');
    return out;
}

void classifyOrigin(MaintenanceRun& run) {
    bbs::openUserBases(run);
    const MessageHeader& m = run.currentMessage.header;
    // The order decides: a message with both networkUser and ftsMessage set is reported as a
    // network user's.
    if (m.isEnhancedUti()) {
        line(run, 3, "  Enhanced UTI Msg:  Came from PC Relay/PostLink.");
    } else if ((m.flags & messageFlags::networkUser) != 0) {
        const std::string uploader = networkUploader(run, m.networkUserId());
        if (!uploader.empty()) {
            line(run, 15, "  Network Msg:  Uploaded by: " + uploader);
        } else {
            line(run, 3, "  Network Msg:  May be a TNet message.");
        }
    } else if ((m.flags & messageFlags::ftsMessage) != 0) {
        line(run, 3, "  Network Msg:  May be an FTS message.");
    } else {
        int32_t record = 0;
        // The author's name must be turned last name first and packed to 19 bytes before it can
        // match a key.
        isam::findKey(run.engine, run.localUserBase, 1, record,
                      isam::packName(bbs::lastNameFirst(m.from), packedNameLength));
        if (run.engine.isamOk) {
            line(run, 11, "  Local Message:  Entered by: " + m.from);
        } else if (m.from == "WILDCAT! MAIL ROOM") {
            line(run, 3, "  Local Message:  Created automatically by WildCat.");
        } else if (m.from == "LOG TO MESSAGE") {
            line(run, 3, "  Local Message:  Created automatically by Quorin.");
        } else {
            line(run, 3, "  Local Message:  Local author may have been deleted.");
        }
    }
    bbs::releaseUserBasePages(run);
}

void printOrigin(MaintenanceRun& run) {
    classifyOrigin(run);
    const MessageHeader& m = run.currentMessage.header;
    run.setColour(6);
    run.printText("  F:");
    run.setColour(2);
    run.printText(padTo23(m.from));
    run.setColour(6);
    run.printText(" T:");
    run.setColour(2);
    run.printText(padTo23(m.to));
    run.setColour(6);
    run.printText(" S:");
    run.setColour(2);
    // Cut but not padded, since nothing follows it on the line.
    run.printLine(m.subject.substr(0, shownWidth));
    // Leaves colour 11 set for the attachment line that reportRemoved may print next.
    run.setColour(11);
    run.printLine("");
}

}  // namespace vellox::purge
