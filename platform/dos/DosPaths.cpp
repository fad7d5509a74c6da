// DOS names on the host's file system.
#include "platform/dos/Dos.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char FoldCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// The folder's entry that a DOS name stands for: the entry of exactly that name if there is one, else the first
// in byte order that differs only in case (so the choice does not depend on the order the host lists them in).
// Returns 0, PathNotFound when the folder cannot be read as a folder, or TooManyOpenFiles when the program may
// open no more descriptors: reading a folder takes one, and a name not looked up for that is not a missing name.
int FindEntry(const std::string& folder, std::string_view name, std::string& entry) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return errno == EMFILE || errno == ENFILE ? TooManyOpenFiles : PathNotFound;
    entry = name;
    bool folded = false;
    std::string best;
    while (dirent* d = readdir(dir)) {
        std::string_view candidate(d->d_name);
        if (candidate == name) {
            closedir(dir);
            return 0;
        }
        if (SameIgnoringCase(candidate, name) && (!folded || candidate < best)) {
            best = candidate;
            folded = true;
        }
    }
    closedir(dir);
    if (folded) entry = best;
    return 0;
}

} // namespace

int ResolvePathSteps(std::string_view dosName, std::string& base, std::vector<std::string>& entries) {
    entries.clear();
    size_t pos = 0;
    // A drive's folder and the host's root are ceilings: DOS has no parent of a root, so "C:\.." is "C:\". A
    // path relative to the host's current folder may climb above it, as the host's own paths do.
    bool ceiling = true;
    if (dosName.size() >= 2 && dosName[1] == ':') {
        char letter = FoldCase(dosName[0]);
        if (letter < 'A' || letter > 'Z' || Dos.Drives[letter - 'A'].empty()) return PathNotFound;
        base = Dos.Drives[letter - 'A'];
        pos = 2;
    } else if (!dosName.empty() && IsSeparator(dosName[0])) {
        base = "/";
    } else {
        base = ".";
        ceiling = false;
    }
    std::vector<std::string_view> names;
    while (pos < dosName.size()) {
        while (pos < dosName.size() && IsSeparator(dosName[pos]))
            ++pos;
        size_t end = pos;
        while (end < dosName.size() && !IsSeparator(dosName[end]))
            ++end;
        if (end > pos) names.push_back(dosName.substr(pos, end - pos));
        pos = end;
    }
    std::string path = base;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == ".") continue;
        if (names[i] == "..") {
            bool climbs = entries.empty() || entries.back() == "..";
            if (!climbs)
                entries.pop_back();
            else if (!ceiling)
                entries.emplace_back("..");
        } else {
            std::string entry;
            if (int error = FindEntry(path, names[i], entry); error != 0) return error;
            entries.push_back(entry);
        }
        path = base;
        for (const std::string& e : entries)
            path += (path.back() == '/' ? "" : "/") + e;
        if (i + 1 < names.size() && !entries.empty()) {
            // Every name but the last must be a folder that is there.
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return PathNotFound;
        }
    }
    return 0;
}

int ResolvePath(std::string_view dosName, std::string& hostPath) {
    std::string base;
    std::vector<std::string> entries;
    int error = ResolvePathSteps(dosName, base, entries);
    if (error != 0) return error;
    hostPath = base;
    for (const std::string& e : entries)
        hostPath += (hostPath.back() == '/' ? "" : "/") + e;
    return 0;
}

bool IsRegularFile(std::string_view dosName) {
    std::string host;
    int error = ResolvePath(dosName, host);
    // A name that could not be looked up is not known to be missing: the query itself fails, as the open would.
    if (error == TooManyOpenFiles) RuntimeError(error, dosName);
    if (error != 0) return false;
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
