// DOS file handles on the host: record files, text files for writing, and the runtime's error on each failure.
#include "platform/dos/Dos.h"
#include "platform/dos/HostFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// DOS marks the end of a text file with Ctrl-Z; an append looks for it in the file's last 128-byte record.
constexpr char CtrlZ = 26;
constexpr off_t EofSearchLength = 128;

int OpenError(int host) {
    switch (host) {
    case ENOENT: return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    default: return AccessDenied; // EACCES, EPERM, EROFS, EISDIR, ETXTBSY: DOS refuses the open
    }
}

// A folder on the way that does not open is a missing path, unless the program is out of descriptors.
int FolderOpenError(int host) {
    return host == EMFILE || host == ENFILE ? TooManyOpenFiles : PathNotFound;
}

void Track(int handle) {
    Dos.OpenHandles.push_back(handle);
}

void Untrack(int handle) {
    Dos.OpenHandles.erase(std::remove(Dos.OpenHandles.begin(), Dos.OpenHandles.end(), handle), Dos.OpenHandles.end());
}

// DOS keeps a file's read-only attribute on the file itself, and it binds every program; the host's permission
// bits do not bind the superuser, under whom a BBS often runs. A file with no write bit for anyone therefore
// stands for a read-only file, and one with no read bit for anyone for a file that cannot be read, whoever asks.
constexpr mode_t AnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t AnyRead = S_IRUSR | S_IRGRP | S_IROTH;

bool MarkedReadOnly(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & AnyWrite) == 0;
}

// Whether the open that the flags ask for is refused by the file's marks. It is asked before the open, since an
// open that truncates would already have emptied the file.
bool RefusedByMarks(const struct stat& st, int flags) {
    if (!S_ISREG(st.st_mode)) return false;
    int access = flags & O_ACCMODE;
    if (access != O_RDONLY && MarkedReadOnly(st)) return true;
    return access != O_WRONLY && (st.st_mode & AnyRead) == 0;
}

bool RefusedByMarks(const std::string& host, int flags) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && RefusedByMarks(st, flags);
}

// DOS opens files only; a folder or a device under the name is refused.
int KeepIfRegular(int handle, std::string_view dosName) {
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(handle);
        RuntimeError(AccessDenied, dosName);
    }
    Track(handle);
    return handle;
}

// Opens the host file behind a DOS name; on failure the runtime's error ends the program.
int OpenHost(std::string_view dosName, int flags) {
    std::string host;
    int error = ResolvePath(dosName, host);
    if (error != 0) RuntimeError(error, dosName);
    if (RefusedByMarks(host, flags)) RuntimeError(AccessDenied, dosName);
    int handle = open(host.c_str(), flags | O_CLOEXEC, 0666);
    if (handle < 0) RuntimeError(OpenError(errno), dosName);
    return KeepIfRegular(handle, dosName);
}

// Opens the host file behind a DOS name as OpenHost does, but follows no symbolic link below the folder the path
// starts from: each folder on the way is opened from the one before it and must be a folder itself, and the file
// must be a file. A link planted in a folder that others may write (a shared capture folder) could otherwise make
// the door, often run as root, create or append to any file it points at. A link on the way is a missing path; a
// link in the file's place is refused.
int OpenHostWithoutLinks(std::string_view dosName, int flags) {
    std::string base;
    std::vector<std::string> entries;
    int error = ResolvePathSteps(dosName, base, entries);
    if (error != 0) RuntimeError(error, dosName);
    if (entries.empty()) RuntimeError(AccessDenied, dosName); // the name is the folder itself
    int folder = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) RuntimeError(FolderOpenError(errno), dosName);
    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        int next = openat(folder, entries[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        if (next < 0) RuntimeError(FolderOpenError(errno), dosName);
        folder = next;
    }
    const char* leaf = entries.back().c_str();
    struct stat st;
    bool refused = fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && RefusedByMarks(st, flags);
    int handle = refused ? -1 : openat(folder, leaf, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    int openError = errno;
    close(folder);
    if (refused) RuntimeError(AccessDenied, dosName);
    if (handle < 0) RuntimeError(openError == ELOOP ? AccessDenied : OpenError(openError), dosName);
    return KeepIfRegular(handle, dosName);
}

void CloseHost(int handle) {
    Untrack(handle);
    close(handle);
}

} // namespace

void AssignFile(RecordFile& file, std::string_view dosName) {
    file = RecordFile{};
    file.Name = dosName;
}

void ResetFile(RecordFile& file, uint32_t recordSize, uint8_t openMode) {
    if (file.Open) CloseFile(file);
    // Only the access bits matter on the host: read only, write only or both.
    constexpr uint8_t AccessMask = 0x07;
    int flags = (openMode & AccessMask) == 0 ? O_RDONLY : (openMode & AccessMask) == 1 ? O_WRONLY : O_RDWR;
    file.Handle = OpenHost(file.Name, flags);
    file.Open = true;
    file.RecordSize = recordSize;
}

void RewriteFile(RecordFile& file, uint32_t recordSize) {
    if (file.Open) CloseFile(file);
    file.Handle = OpenHost(file.Name, O_RDWR | O_CREAT | O_TRUNC);
    file.Open = true;
    file.RecordSize = recordSize;
}

void ReadRecord(RecordFile& file, void* record) {
    if (!file.Open) RuntimeError(FileNotOpen, file.Name);
    char* p = static_cast<char*>(record);
    size_t left = file.RecordSize;
    while (left > 0) {
        ssize_t n = read(file.Handle, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A file that ends inside the record is as much a read error as a failing disk.
        if (n <= 0) RuntimeError(DiskReadError, file.Name);
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteRecord(RecordFile& file, const void* record) {
    if (!file.Open) RuntimeError(FileNotOpen, file.Name);
    if (!WriteAll(file.Handle, record, file.RecordSize)) RuntimeError(DiskWriteError, file.Name);
}

void CloseFile(RecordFile& file) {
    if (!file.Open) RuntimeError(FileNotOpen, file.Name);
    CloseHost(file.Handle);
    file.Handle = -1;
    file.Open = false;
}

void ReplaceFile(std::string_view dosName, const void* data, size_t size) {
    std::string host;
    int error = ResolvePath(dosName, host);
    if (error != 0) RuntimeError(error, dosName);
    struct stat old;
    bool exists = stat(host.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) RuntimeError(AccessDenied, dosName);
    // DOS will not truncate a read-only file; the rename of a replacement would, so the refusal is made here.
    if (exists && (MarkedReadOnly(old) || access(host.c_str(), W_OK) != 0)) RuntimeError(AccessDenied, dosName);
    ReplaceResult result = ReplaceHostFile(host, data, size);
    if (result.Error != 0) RuntimeError(result.WriteFailed ? DiskWriteError : OpenError(result.Error), dosName);
}

void AssignText(TextFile& file, std::string_view dosName) {
    file = TextFile{};
    file.Name = dosName;
}

void RewriteText(TextFile& file) {
    if (file.Open) CloseText(file);
    file.Handle = OpenHostWithoutLinks(file.Name, O_WRONLY | O_CREAT | O_TRUNC);
    file.Open = true;
}

void AppendText(TextFile& file) {
    if (file.Open) CloseText(file);
    int handle = OpenHostWithoutLinks(file.Name, O_RDWR);
    off_t size = lseek(handle, 0, SEEK_END);
    off_t start = size > EofSearchLength ? size - EofSearchLength : 0;
    char tail[EofSearchLength];
    ssize_t got = size > 0 ? pread(handle, tail, static_cast<size_t>(size - start), start) : 0;
    if (got < 0) {
        CloseHost(handle);
        RuntimeError(DiskReadError, file.Name);
    }
    for (ssize_t i = 0; i < got; ++i)
        if (tail[i] == CtrlZ) {
            if (ftruncate(handle, start + i) != 0) {
                CloseHost(handle);
                RuntimeError(DiskWriteError, file.Name);
            }
            break;
        }
    lseek(handle, 0, SEEK_END);
    file.Handle = handle;
    file.Open = true;
}

void WriteText(TextFile& file, std::string_view text) {
    if (!file.Open) RuntimeError(FileNotOpen, file.Name);
    if (!WriteAll(file.Handle, text.data(), text.size())) RuntimeError(DiskWriteError, file.Name);
}

void CloseText(TextFile& file) {
    if (!file.Open) RuntimeError(FileNotOpen, file.Name);
    CloseHost(file.Handle);
    file.Handle = -1;
    file.Open = false;
}
