/*
 * Turns the DOS paths the BBS stores into full ones and builds the lines that tell where a path
 * lies on the host. Resolving and cutting paths is plain string work that touches no disk; the
 * functions further down ask the FileSystem for host paths, attributes and permissions. The note
 * builders return text for their caller to show, and an empty result means there is nothing to
 * add. No state is kept between calls.
 */
#include "bbs/Paths.h"

#include <vector>

#include "bbs/RunServices.h"

namespace vellox::bbs {

bool resolveBbsPathIn(std::string_view home, std::string_view field, std::string& result) {
    for (size_t i = 0; i < field.size(); ++i) {
        // Checked before the branches below, so that they can take a colon in second place as the
        // drive mark and need not look for others.
        if (field[i] == ':' && i != 1) return false;
    }
    std::string out;
    const char homeDrive = home.empty() ? '\0' : home[0];
    if (field.empty()) {
        out = std::string(home);
    } else if (field.size() >= 2 && field[1] == ':') {
        const bool sameDrive = field[0] == homeDrive;
        // A bare "C:" is settled first, so field[2] exists in the branches after it.
        if (field.size() == 2) {
            out = sameDrive ? std::string(home) : std::string(field);
        } else if (field[2] == '\\') {
            out = std::string(field);
        } else {
            out = sameDrive ? std::string(home) + "\\" + std::string(field.substr(2)) : std::string(field);
        }
    } else if (field[0] == '\\') {
        out = std::string(home.substr(0, 2)) + std::string(field);
    } else {
        out = std::string(home) + "\\" + std::string(field);
    }
    // The cut applies to every form and reports nothing: a home of 10 characters and a field of 60
    // make 71 with the backslash, and the last 4 are lost.
    if (out.size() > directoryFieldCapacity) out.resize(directoryFieldCapacity);
    // Assigned last, so field may be a view into result's own text.
    result = std::move(out);
    return true;
}

std::string resolveBbsPath(RunServices& ctx, std::string_view field) {
    std::string result;
    if (!resolveBbsPathIn(ctx.bbs.bbsHome, field, result)) {
        ctx.fatalError(255, "Invalid path  -  " + std::string(field));
    }
    return result;
}

std::string dirOfPath(std::string_view path) {
    size_t found = std::string_view::npos;
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '\\' || path[i] == ':' || path[i] == '\0') {
            found = i;
            break;
        }
    }
    if (found == std::string_view::npos) return "";
    // Handled before the lines below, which look at the character in front of the one found.
    if (found == 0) return std::string(path.substr(0, 1));
    if (path[found] == '\\') {
        if (path[found - 1] == ':') return std::string(path.substr(0, found + 1));
        return std::string(path.substr(0, found));
    }
    return std::string(path.substr(0, found + 1));
}

std::string hostPathNote(platform::FileSystem& fs, std::string_view dosPath, bool permissions,
                         platform::Access access) {
    const std::string host = fs.hostPathOf(dosPath);
    if (host.empty()) return {};
    std::string line = "Host path: " + host;
    if (permissions && fs.permissionDenied(dosPath, access)) line += ": permission denied";
    return line;
}

std::string fileblockHostNote(platform::FileSystem& fs, std::string_view name) {
    for (const char* extension : {".DAT", ".IX", ".DIA"}) {
        const std::string file = std::string(name) + extension;
        // Asks for readWrite, which is also hostPathNote's default, so both put the same question
        // to the host.
        if (fs.permissionDenied(file, platform::Access::readWrite)) return hostPathNote(fs, file, true);
    }
    return hostPathNote(fs, name);
}

std::string searchedFoldersNote(platform::FileSystem& fs, std::string_view searchPath) {
    std::vector<std::string> folders;
    std::string current;
    if (fs.currentDirectory(current) == 0) folders.push_back(current);
    // The loop also runs with start equal to the size, and empty entries add nothing: ";C:\DOS;"
    // is 8 long, skips at 0, takes C:\DOS from 1, skips at 8 and stops at 9.
    for (std::size_t start = 0; start <= searchPath.size();) {
        std::size_t end = searchPath.find(';', start);
        if (end == std::string_view::npos) end = searchPath.size();
        if (end > start) folders.emplace_back(searchPath.substr(start, end - start));
        start = end + 1;
    }
    std::string line = "Folders searched:";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string host = fs.hostPathOf(folders[i]);
        line += (i == 0 ? " " : ", ") + (host.empty() ? folders[i] : host);
    }
    if (folders.empty()) line += " none (the current directory is unknown and PATH is empty)";
    return line;
}

std::vector<std::string> missingMessageFolder(platform::FileSystem& fs, std::string_view messagePath) {
    std::string folder(messagePath);
    if (folder.empty()) return {};
    // "C:\WC\MSGS\" is the folder C:\WC\MSGS; "C:\" stays the root.
    if (folder.size() > 1 && folder.back() == '\\' && folder[folder.size() - 2] != ':') folder.pop_back();
    platform::FileAttributes a;
    // A plain file of that name counts as a missing folder too.
    if (fs.attributes(folder, a) == platform::dos::ok && a.directory) return {};
    const std::string host = fs.hostPathOf(folder);
    std::vector<std::string> lines{"  Message folder " + std::string(messagePath) + " not found (" +
                                   (host.empty() ? "its drive has no host folder" : "host folder " + host) + ")."};
    if (std::string note = fs.unmappedDriveNote(folder); !note.empty()) lines.push_back("  " + note);
    return lines;
}

bool fileExists(platform::FileSystem& fs, std::string_view name) {
    if (name.empty()) return false;
    return platform::isPlainFile(fs, name);
}

}  // namespace vellox::bbs
