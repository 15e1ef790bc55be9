/*
 * Maps a numeric engine status code to a fixed English message, first by one range test and then
 * by a switch over single codes. It reads no engine state and sets none, so a lookup leaves the
 * status words as they were.
 */
#include "isam/ErrorTexts.h"

namespace vellox::isam {

// The literal is copied into the returned string, so the caller owns the result. Several codes
// share one text, so the number has to be kept beside the message wherever the exact cause
// matters.
std::string engineErrorText(int16_t c) {
    // Both ends are included: 10001 and 10009 get this text, while 10000 and 10010 go on to their
    // own cases. A case label added inside this range would compile but never be reached.
    if (c >= 10001 && c <= 10009) return "Serious I/O error occurred while in save mode";
    switch (c) {
        case 9900: return "Invalid path name";
        case 9901: return "Too many open files";
        case 9902: return "Current directory is full";
        case 9903: return "File not found";
        case 9904: return "Invalid handle";
        case 9905: return "Read request exceeds 64K bytes";
        case 9906: return "Write request exceeds 64K bytes";
        case 9908: return "Invalid access code";
        case 10000: return "Programming Error - Insufficient Memory";
        // An open gives this code for a set openForUpdate byte or implausible header values.
        // closeFileblock gives it after a lost change, when the descriptor is already freed and
        // the caller's pointer null.
        case 10010: return "File defect, that can be corrected by rebuild";
        // The upper bound is the largest int32_t, the type of the record length, so
        // createFileblock tests only the lower one: 21 is refused, 22 accepted.
        case 10020: return "Record length less than 22 or more than 2147483647 bytes";
        case 10030:
        case 10040: return "Insufficient memory for Fileblock descriptor";
        case 10050: return "Invalid number of keys specified";
        case 10055: return "Key length too long";
        case 10060: return "Too many keys, or file read error";
        case 10070: return "File read error";
        case 10075: return "File write error";
        case 10080: return "Fileblock not open";
        case 10090:
        case 10100:
        case 10356: return "Insufficient memory to allocate Fileblock";
        case 10110: return "Drive not ready";
        // The guillemets are the code page 437 bytes AEh and AFh.
        case 10120: return "\xAEPageSize\xAF incompatible with Fileblock";
        // A hex escape takes in every hex digit that follows it. The M and the space end these
        // two; a letter from A to F directly after one would become part of the number.
        case 10121: return "\xAEMaxKeyLen\xAF too small";
        case 10125: return "Passed key is too long";
        case 10130:
        case 10135: return "Record 0 must not be accessed";
        case 10140: return "Access not possible, undefined error";
        case 10150: return "Too less handles for flush in net";
        case 10160: return "Fileblock not correctly closed";
        case 10164: return "Invalid key number";
        case 10170: return "Free record list corrupt";
        case 10180: return "Attempt to repair Fileblock failed";
        case 10190: return "Extend handle function requires DOS 3.3 or later";
        case 10191: return "Insufficient memory for new file handle table";
        case 10192: return "Unable to initialize new file handle table";
        case 10200: return "No matching key found";
        case 10205: return "Data record is currently locked";
        case 10210: return "No key found and no larger keys available";
        case 10220: return "Key to delete was not found";
        case 10230: return "Cannot add duplicate key";
        // Labels are grouped by shared text, not sorted: 10250 belongs here, although 10245 comes
        // below with the opposite direction.
        case 10240:
        case 10250: return "No larger key found";
        case 10245:
        case 10260: return "No smaller key found";
        case 10255:
        case 10265: return "Sequential access not allowed";
        case 10270: return "No matching key and record number found";
        case 10280:
        case 10285: return "Index empty";
        case 10303: return "Out of workstation numbers";
        case 10305: return "No access to log file";
        case 10310: return "Network initialization error";
        case 10315: return "Network exit error";
        case 10322:
        case 10323: return "Close of fileblock not possible because of a not removeable lock";
        case 10330: return "Fileblock lock attempt failed";
        case 10332: return "Fileblock readlock attempt failed";
        case 10335: return "Record lock attempt failed";
        case 10337: return "Insufficient memory for lock list";
        case 10340:
        case 10341:
        case 10342: return "Fileblock unlock attempt failed";
        case 10345: return "Record unlock attempt failed";
        case 10355:
        case 10399: return "A lock prevents the operation";
        case 10397: return "A lock prevents the doing";
        case 10398: return "Fileblock must be locked";
        case 10410: return "Data file not found";
        case 10411: return "Insufficient heap space for work buffers";
        case 10412: return "Record section length exceeds 64K";
        case 10415: return "Too much records";
        case 10420:
        case 10425: return "Relative position or scale invalid";
        case 10430: return "No repair in read only mode";
        case 10435: return "Tree page greater than 16k";
        // A read-only open also ends here when a dialog file exists but is not a valid workstation
        // dialog, for example one of a single byte.
        case 10440: return "No creating of dialog file in read only mode";
        case 10445: return "Invalid fileblock";
        case 10450: return "Initialization already done";
        case 10455: return "Initialization not yet done";
        case 10460: return "Reorganization aborted";
        // Gaps in the numbering, such as 9907, and negative codes end here. Without this branch
        // they would run off the end of a function that must return a value.
        default: return "";
    }
}

}  // namespace vellox::isam
