/*
 * Finds the BBS through MAKEWILD.DAT, derives its directories from that record, and later carries
 * the run's message changes into NODEINFO.DAT. locateBbs must come first: it fills ctx.bbs, and
 * updateNodeMessageCount opens the nodeInfoName stored there. The record types turn fixed-offset
 * bytes into fields and back, so a change to a file is a read, decode, encode and write over the
 * same buffer. A problem while locating the BBS goes to fatalError or checkIoResult, whereas a
 * counter that cannot be updated is logged and reported to the caller.
 */
#include "bbs/Installation.h"

#include "bbs/Paths.h"
#include "bbs/RunServices.h"
#include "platform/Coding.h"
#include "platform/TypedFiles.h"

namespace vellox::bbs {

using platform::Access;
using platform::Share;

MakewildRecord MakewildRecord::decode(const std::array<uint8_t, makewildRecordSize>& r) {
    MakewildRecord m;
    m.version = getCounted(r.data() + makewild::versionOffset, makewild::versionCapacity);
    m.userDir = getCounted(r.data() + makewild::userDirOffset, directoryFieldCapacity);
    m.nodeInfoDir = getCounted(r.data() + makewild::nodeInfoDirOffset, directoryFieldCapacity);
    m.attachmentDir = getCounted(r.data() + makewild::attachmentDirOffset, directoryFieldCapacity);
    m.netType = getU8(r.data() + makewild::netTypeOffset);
    m.flags = getU32(r.data() + makewild::flagsOffset);
    return m;
}

// Sets only the decoded fields and leaves the other bytes of r as passed in, so r should hold the
// record as read when the rest must survive.
void MakewildRecord::encode(std::array<uint8_t, makewildRecordSize>& r) const {
    putCounted(r.data() + makewild::versionOffset, makewild::versionCapacity, version);
    putCounted(r.data() + makewild::userDirOffset, directoryFieldCapacity, userDir);
    putCounted(r.data() + makewild::nodeInfoDirOffset, directoryFieldCapacity, nodeInfoDir);
    putCounted(r.data() + makewild::attachmentDirOffset, directoryFieldCapacity, attachmentDir);
    putU8(r.data() + makewild::netTypeOffset, netType);
    putU32(r.data() + makewild::flagsOffset, flags);
}

NodeInfoRecord NodeInfoRecord::decode(const std::array<uint8_t, nodeInfoRecordSize>& r) {
    NodeInfoRecord n;
    n.messageCounter = getI32(r.data() + nodeinfo::messageCounterOffset);
    n.messagesAdded = getU16(r.data() + nodeinfo::messagesAddedOffset);
    return n;
}

// Changes just these two fields in r; updateNodeMessageCount relies on this to write the rest of
// the record back as it was read.
void NodeInfoRecord::encode(std::array<uint8_t, nodeInfoRecordSize>& r) const {
    putI32(r.data() + nodeinfo::messageCounterOffset, messageCounter);
    putU16(r.data() + nodeinfo::messagesAddedOffset, messagesAdded);
}

// Judges by the third character alone: "4.0" is accepted without subject threads, "4.5" with them,
// and "4.2" is refused. subjectThreads is left untouched when the result is false.
bool versionSupported(std::string_view version, bool& subjectThreads) {
    if (version.size() < 3) return false;
    const char c = version[2];
    if (c == '0' || c == '.') {
        subjectThreads = false;
        return true;
    }
    if (c >= '5' && c <= '9') {
        subjectThreads = true;
        return true;
    }
    return false;
}

namespace {

// A directory that resolved to bbsHome lacks the trailing backslash that
// every other directory field carries; file names are joined to these
// directories directly, so the separator is added here ("C:" stands for
// the root of C and becomes "C:\").
std::string asDirectory(const std::string& home, std::string dir) {
    // With home "C:\WC", a bare "C:\WC" would otherwise join to "C:\WCNODEINFO.DAT".
    if (dir == home) dir += '\\';
    return dir;
}

}  // namespace

void locateBbs(RunServices& ctx) {
    platform::FileSystem& fs = ctx.platform.files;
    std::string file;
    const std::optional<std::string> home = ctx.platform.environment.get("WCHOME");
    // An empty WCHOME counts as unset. A set one is final: the search path is not tried when
    // MAKEWILD.DAT is absent there.
    if (home && !home->empty()) {
        file = *home;
        // A host path (/srv/bbs/drive_c/WC) names the home as the sysop
        // sees it on this machine; the run works with its DOS form.
        if (file.front() == '/') {
            const std::optional<std::string> dos = fs.dosPathOf(file);
            if (!dos) {
                // fatalError does not return, so dos holds a value when it is dereferenced below.
                ctx.fatalError(3, "WCHOME " + file + " lies under no drive of VELLOX_DRIVES.",
                               "Map the drive that holds it as the BBS's nodes see it, or give WCHOME as a DOS path "
                               "(WCHOME='C:\\WC').");
            }
            file = *dos;
        }
        file += file.back() == '\\' ? "MAKEWILD.DAT" : "\\MAKEWILD.DAT";
    } else {
        file = platform::searchAlongPath(fs, "MAKEWILD.DAT", ctx.searchPath);
        if (file.empty()) ctx.fatalError(2, "MAKEWILD.DAT file not found.", searchedFoldersNote(fs, ctx.searchPath));
    }
    ctx.lastFoundPath = fs.fullPath(file);
    const std::string name = ctx.lastFoundPath;
    std::string dir = dirOfPath(name);
    // The home is kept without its trailing backslash, because takeRunLock adds one when it joins
    // a file name; a file in the root of C gives "C:".
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    ctx.bbs.bbsHome = dir;

    platform::RecordFile makewild(fs, makewildRecordSize);
    std::array<uint8_t, makewildRecordSize> record{};
    ctx.checkIoResult(makewild.open(name, Access::readOnly, Share::denyNone), name);
    ctx.checkIoResult(makewild.read(record.data()), name);
    ctx.checkIoResult(makewild.close(), name);
    const MakewildRecord m = MakewildRecord::decode(record);

    if (!versionSupported(m.version, ctx.bbs.subjectThreads)) {
        ctx.fatalError(255, "WildCat version " + m.version + " is not supported at this time.");
    }
    ctx.bbs.bbsNetType = m.netType;
    ctx.bbs.autoNodeEnabled = (m.flags & autoNodeFlag) != 0;

    const std::string& bbsHome = ctx.bbs.bbsHome;
    // bbsHome has to be set by now, since asDirectory compares each resolved directory with it.
    ctx.bbs.attachmentDir = asDirectory(bbsHome, resolveBbsPath(ctx, m.attachmentDir));
    ctx.bbs.userDir = asDirectory(bbsHome, resolveBbsPath(ctx, m.userDir));
    ctx.bbs.nodeInfoName = asDirectory(bbsHome, resolveBbsPath(ctx, m.nodeInfoDir)) + "NODEINFO.DAT";
}

bool updateNodeMessageCount(RunServices& ctx, int32_t added, int32_t removed, uint16_t* failure) {
    // With nothing to record the file is not even opened, so a missing NODEINFO.DAT goes unnoticed
    // here.
    if (added == 0 && removed == 0) return true;
    platform::RecordFile nodeInfo(ctx.platform.files, nodeInfoRecordSize);
    const std::string& name = ctx.bbs.nodeInfoName;

    constexpr int attempts = 50;
    uint16_t code = 0;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        code = nodeInfo.open(name, Access::readWrite, Share::denyNone);
        if (code == 0) break;
        // A node holding the file exclusively lets go within moments; other
        // failures are simply tried again.
        if (code == platform::dos::accessDenied && attempt < attempts) {
            // Waits 200 ms plus a random part, at most 49 times, so a file that stays held delays
            // the run for about ten seconds or more. Other errors are retried without a pause.
            ctx.platform.clock.sleepMilliseconds(200 + ctx.platform.random.random(200));
        }
    }

    std::array<uint8_t, nodeInfoRecordSize> record{};
    // Each step runs only while code is still 0, so code ends up holding the first failure.
    if (code == 0) code = nodeInfo.seek(0);
    if (code == 0) code = nodeInfo.read(record.data());
    if (code == 0) {
        NodeInfoRecord n = NodeInfoRecord::decode(record);
        // 32-bit arithmetic with wrap-around, as the BBS keeps the counter.
        n.messageCounter = static_cast<int32_t>(static_cast<uint32_t>(n.messageCounter) +
                                                static_cast<uint32_t>(added) - static_cast<uint32_t>(removed));
        // Removed messages do not lower this count. It wraps at 16 bits: 65530 plus 10 gives 4.
        n.messagesAdded = static_cast<uint16_t>(n.messagesAdded + added);
        n.encode(record);
        // Reading moved the position past the record; without this seek the write would land after
        // it instead of replacing it.
        code = nodeInfo.seek(0);
    }
    if (code == 0) code = nodeInfo.write(record.data());
    // A failed close counts as a failed update too.
    if (code == 0) code = nodeInfo.close();
    if (code == 0) return true;
    if (failure) *failure = code;

    // A step that failed after the open leaves the file open. The result of this close is ignored,
    // so the log names the original error.
    if (nodeInfo.isOpen()) nodeInfo.close();
    ctx.logErrorStamp();
    ctx.logLine("  Error " + std::to_string(code) + ": Unable to update the message counter in NODEINFO.DAT");
    if (const std::string host = hostPathNote(ctx.platform.files, name, true); !host.empty()) ctx.logLine("  " + host);
    if (const std::string note = ctx.platform.files.unmappedDriveNote(name); !note.empty()) ctx.logLine("  " + note);
    return false;
}

}  // namespace vellox::bbs
