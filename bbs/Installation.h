// The WildCat! installation: MAKEWILD.DAT, the BBS's main configuration, and
// NODEINFO.DAT, whose message counter the run lowers at its end. Both files
// belong to the BBS and are shared with running nodes: they are opened deny
// none and only record 0 is read or written.
//
// MAKEWILD.DAT, one record of 5379 bytes; the fields the program uses (every
// other byte is ignored and, by the encoder, left as given):
//   off  width                field
//     0  counted string        BBS version text; its third character tells
//                              the layout ("0" or "." older, "5".."9" newer)
//   163  counted string of 67  directory of ALLUSERS and TCNETUSR
//   231  counted string of 67  directory of NODEINFO.DAT
//   299  counted string of 67  directory of message attachments
//   380  u8                   network type: 0 none, 1 NetWare, 2 MS-Net
//   807  u32                  flags; bit 22 (0x00400000) automatic node
//                              selection through AUTONODE.DAT
// The version text's capacity is not fixed by the format; it is read with
// the 162 bytes that lie before the next field, so it never runs into it.
// Directory fields hold paths as the BBS stores them, normally ending in a
// backslash, and are resolved against bbsHome.
//
// NODEINFO.DAT, records of 238 bytes; record 0 only:
//   off  width      field
//    51  i32        the BBS's message counter
//    57  u16        increased by the number of messages added
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellox::bbs {

class RunServices;

constexpr uint32_t makewildRecordSize = 5379;
constexpr uint32_t nodeInfoRecordSize = 238;
constexpr uint32_t autoNodeFlag = 0x00400000;

namespace makewild {
constexpr size_t versionOffset = 0, versionCapacity = 162;
constexpr size_t userDirOffset = 163, nodeInfoDirOffset = 231, attachmentDirOffset = 299;
constexpr size_t netTypeOffset = 380, flagsOffset = 807;
}  // namespace makewild

namespace nodeinfo {
constexpr size_t messageCounterOffset = 51, messagesAddedOffset = 57;
}

// The fields of MAKEWILD.DAT's record that the program reads.
struct MakewildRecord {
    std::string version;
    std::string userDir;        // as stored, unresolved
    std::string nodeInfoDir;
    std::string attachmentDir;
    uint8_t netType = 0;
    uint32_t flags = 0;

    static MakewildRecord decode(const std::array<uint8_t, makewildRecordSize>& record);
    // Writes the fields into record; every other byte keeps its value.
    void encode(std::array<uint8_t, makewildRecordSize>& record) const;
};

// The fields of NODEINFO.DAT's record 0 that the program changes.
struct NodeInfoRecord {
    int32_t messageCounter = 0;
    uint16_t messagesAdded = 0;

    static NodeInfoRecord decode(const std::array<uint8_t, nodeInfoRecordSize>& record);
    // Writes the two fields into record; every other byte keeps its value.
    void encode(std::array<uint8_t, nodeInfoRecordSize>& record) const;
};

// What the run keeps of the installation; set once by locateBbs.
struct BbsInstallation {
    std::string bbsHome;        // full path of MAKEWILD.DAT's directory, no
                                // trailing backslash ("C:" for a drive root)
    std::string userDir;        // resolved; ends in a backslash
    std::string attachmentDir;  // resolved; ends in a backslash
    std::string nodeInfoName;   // resolved directory + "NODEINFO.DAT"
    uint8_t bbsNetType = 0;
    bool autoNodeEnabled = false;
    bool subjectThreads = false;  // version's third character "5".."9"
};

// Whether a version text is supported, and which thread-key form it uses:
// its third character "0" or "." (older, reply threads) or "5".."9" (subject
// threads). A text of fewer than three characters is not supported.
bool versionSupported(std::string_view version, bool& subjectThreads);

// Finds MAKEWILD.DAT (WCHOME, else the current directory and then the search
// path), reads it and fills ctx.bbs. Every failure ends the run through
// fatalError: code 2 "MAKEWILD.DAT file not found.", the file-check texts,
// 255 for an unsupported version or a malformed directory field.
void locateBbs(RunServices& ctx);

// Adds `added` and subtracts `removed` from the message counter of
// NODEINFO.DAT (and adds `added` to the word beside it). Does nothing when
// both are 0. The open is tried up to 50 times, waiting 200..399 ms after an
// access-denied refusal. A failure of any step is written to the log only
// (stamp, then "  Error N: Unable to update the message counter in
// NODEINFO.DAT") and the counter stays as it was; the function then returns
// false with the failing code in *failure (when given). The record is
// rewritten whole in one write; a write cut short is completed (RecordFile).
// The normal end of a run then tells the failure on the screen too and ends
// with its code, since the BBS's counter no longer agrees with the bases; a
// Ctrl-C stop ends with 255 all the same.
bool updateNodeMessageCount(RunServices& ctx, int32_t added, int32_t removed, uint16_t* failure = nullptr);

}  // namespace vellox::bbs
