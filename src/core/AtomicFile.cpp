#include "core/AtomicFile.h"

#include "core/FileUtils.h"
#include "core/platform/FileLock.h"
#include "core/platform/NativeFile.h"
#include "core/platform/SignalCleanup.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Longest file name most file systems take.
constexpr std::size_t kNameMax = 255;
// Marks the temporaries of this program; the legacy suffix of the first measurement writer
// (".~tmpN") is cleaned up as well.
constexpr const char *kTempMark = ".kvtmp-";
constexpr const char *kLegacyMark = ".~tmp";
constexpr const char *kScratchSuffix = ".d";

// Folder part (with its delimiter, "" for the current folder) and name of a path.
void splitPath(const std::string &path, std::string &folder, std::string &name)
{
    std::size_t cut = path.size();
    while (cut > 0 && !isPathDelimiter(path[cut - 1]))
        --cut;
    folder = path.substr(0, cut);
    name = path.substr(cut);
}

std::string hex16(std::uint64_t v)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::uint64_t randomBits()
{
    static thread_local std::random_device device;
    return (std::uint64_t(device()) << 32) ^ std::uint64_t(device());
}

// FNV-1a, only to shorten names too long to carry a suffix.
std::uint64_t nameHash(const std::string &s)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool startsWith(const std::string &s, const std::string &prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool allDigits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void removeTree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(utf8ToPath(path), ec);
}

// True when an entry of this program's temporaries is not held by a running writer; it is
// removed then, with its scratch folder.
bool removeIfStale(const std::string &path)
{
    if (platform::probeFileLock(path) != platform::FileLockProbe::Unlocked)
        return false;
    removeTree(path + kScratchSuffix);
    return platform::removeIfUnlocked(path);
}

} // namespace

const char *atomicFileStatusText(AtomicFileStatus Status)
{
    switch (Status) {
    case AtomicFileStatus::Ok:
        return "the file was written";
    case AtomicFileStatus::NotOpen:
        return "the file was not opened for writing";
    case AtomicFileStatus::ReadOnlyTarget:
        return "the file is read-only";
    case AtomicFileStatus::NotRegularFile:
        return "the name is not that of an ordinary file";
    case AtomicFileStatus::CannotCreate:
        return "no file can be created in that folder";
    case AtomicFileStatus::WriteFailed:
        return "the file could not be written completely";
    case AtomicFileStatus::ReplaceFailed:
        return "the new file could not take the place of the old one";
    case AtomicFileStatus::LinkRefused:
        return "the name is a symbolic link that is not written through";
    }
    return "unknown error";
}

std::string AtomicFile::temporaryPrefix(const std::string &FileName)
{
    // ".<name>.kvtmp-" + 16 hex digits + the scratch suffix must fit one name.
    const std::string full = "." + FileName + kTempMark;
    if (full.size() + 16 + 2 <= kNameMax)
        return full;
    return std::string(".") + hex16(nameHash(FileName)) + kTempMark;
}

AtomicFile::AtomicFile(std::string TargetPath) : FRequested(std::move(TargetPath)) {}

AtomicFile::~AtomicFile()
{
    if (!FCommitted)
        discard();
}

bool AtomicFile::isOpen() const
{
    return FFd >= 0;
}

bool AtomicFile::setFailure(AtomicFileStatus Status, int SystemError)
{
    if (FStatus == AtomicFileStatus::Ok || FStatus == AtomicFileStatus::NotOpen) {
        FStatus = Status;
        FErrno = SystemError;
    }
    return false;
}

void AtomicFile::fail(AtomicFileStatus Status, int SystemError)
{
    setFailure(Status, SystemError);
}

std::string AtomicFile::errorText() const
{
    if (FStatus == AtomicFileStatus::Ok)
        return std::string();
    std::string text = atomicFileStatusText(FStatus);
    if (FErrno != 0) {
        text += ": ";
        text += std::generic_category().message(FErrno);
    }
    return text;
}

void AtomicFile::closeHandle()
{
    if (FFd >= 0) {
        int ignored = 0;
        platform::closeFile(FFd, ignored);
        FFd = -1;
    }
}

void AtomicFile::removeScratch()
{
    if (!FScratch.empty()) {
        removeTree(FScratch);
        FScratch.clear();
    }
}

void AtomicFile::discard()
{
    removeScratch();
#if defined(_WIN32)
    // Windows removes no file that is still open.
    closeHandle();
    if (!FTemp.empty())
        platform::removeFile(FTemp);
#else
    // Removed while still locked, so a concurrent cleanup never sees a half-removed entry.
    if (!FTemp.empty())
        platform::removeFile(FTemp);
    closeHandle();
#endif
    platform::unregisterTemporary(FSignalSlot);
    FSignalSlot = -1;
    FTemp.clear();
}

std::size_t AtomicFile::removeStaleTemporaries(const std::string &TargetPath)
{
    std::string folder, name;
    splitPath(TargetPath, folder, name);
    if (name.empty())
        return 0;
    const std::string prefix = temporaryPrefix(name);
    const std::string legacy = name + kLegacyMark;
    std::vector<std::string> files, folders;
    std::error_code ec;
    fs::directory_iterator it(utf8ToPath(folder.empty() ? std::string(".") : folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = pathToUtf8(it->path().filename());
        if (startsWith(entry, prefix)) {
            if (endsWith(entry, kScratchSuffix))
                folders.push_back(entry);
            else
                files.push_back(entry);
        } else if (startsWith(entry, legacy) && allDigits(entry.substr(legacy.size()))) {
            files.push_back(entry);
        }
    }
    std::size_t removed = 0;
    for (const std::string &entry : files) {
        if (removeIfStale(folder + entry))
            ++removed;
    }
    // A scratch folder whose temporary file is gone is stale (a writer creates the file first
    // and removes the folder first).
    for (const std::string &entry : folders) {
        const std::string owner = folder + entry.substr(0, entry.size() - std::strlen(kScratchSuffix));
        std::error_code sec;
        if (!fs::exists(utf8ToPath(owner), sec)) {
            removeTree(folder + entry);
            ++removed;
        }
    }
    return removed;
}

bool AtomicFile::open()
{
    if (isOpen())
        return true;
    FStatus = AtomicFileStatus::NotOpen;
    FErrno = 0;
    if (FRequested.empty())
        return setFailure(AtomicFileStatus::CannotCreate, ENOENT);

    int error = 0;
    std::vector<platform::SymbolicLinkFacts> links;
    if (!platform::resolveSymbolicLinks(FRequested, FTarget, error, &links))
        return setFailure(AtomicFileStatus::CannotCreate, error);

    platform::FileFacts facts;
    if (!platform::inspectFile(FTarget, facts, error))
        return setFailure(AtomicFileStatus::CannotCreate, error);
    FTargetExists = facts.exists;
    if (!links.empty()) {
        // The one place that decides whether a link is followed (the rule is in the header).
        if (!FTargetExists)
            return setFailure(AtomicFileStatus::LinkRefused, ENOENT);
        const long long me = platform::currentUserId();
        for (const platform::SymbolicLinkFacts &link : links) {
            if (link.inSharedFolder || (me >= 0 && link.owner != me))
                return setFailure(AtomicFileStatus::LinkRefused, EPERM);
        }
        if (me >= 0 && facts.owner != me)
            return setFailure(AtomicFileStatus::LinkRefused, EPERM);
    }
    if (FTargetExists) {
        if (!facts.regular)
            return setFailure(AtomicFileStatus::NotRegularFile, 0);
        // The platform refuses to write a read-only file; so does this writer, although the
        // folder would let it replace the file.
        if (facts.readOnly)
            return setFailure(AtomicFileStatus::ReadOnlyTarget, EACCES);
    }

    std::string folder, name;
    splitPath(FTarget, folder, name);
    if (name.empty())
        return setFailure(AtomicFileStatus::NotRegularFile, EISDIR);
    removeStaleTemporaries(FTarget);

    const std::string prefix = folder + temporaryPrefix(name);
    int fd = -1;
    std::string candidate;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        candidate = prefix + hex16(randomBits());
        // 0666 less the umask, like any new file; an existing target's mode is set below.
        fd = platform::createNewFile(candidate, 0666, platform::NewFileHidden, error);
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0)
        return setFailure(AtomicFileStatus::CannotCreate, error);
    FFd = fd;
    FTemp = candidate;
    FSignalSlot = platform::registerTemporary(FTemp);
    // Held until the file is renamed or removed: tells a cleanup in another process that this
    // temporary is alive.
    platform::tryLockExclusive(fd);
    if (FTargetExists && !platform::copyOwnerAndMode(fd, facts, error)) {
        discard();
        return setFailure(AtomicFileStatus::CannotCreate, error);
    }
    FStatus = AtomicFileStatus::Ok;
    return true;
}

std::string AtomicFile::scratchFolder()
{
    if (!FScratch.empty())
        return FScratch;
    if (!isOpen() || FStatus != AtomicFileStatus::Ok)
        return std::string();
    const std::string folder = FTemp + kScratchSuffix;
    int error = 0;
    if (!platform::createPrivateFolder(folder, error)) {
        setFailure(AtomicFileStatus::CannotCreate, error);
        return std::string();
    }
    FScratch = folder;
    return FScratch;
}

bool AtomicFile::write(const void *Data, std::size_t Size)
{
    if (!isOpen())
        return setFailure(AtomicFileStatus::NotOpen, 0);
    if (FStatus != AtomicFileStatus::Ok)
        return false;
    int error = 0;
    if (!platform::writeAll(FFd, Data, Size, error))
        return setFailure(AtomicFileStatus::WriteFailed, error);
    return true;
}

bool AtomicFile::commit()
{
    if (!isOpen()) {
        setFailure(AtomicFileStatus::NotOpen, 0);
        discard();
        return false;
    }
    if (FStatus != AtomicFileStatus::Ok) {
        discard();
        return false;
    }
    removeScratch();
    int error = 0;
    if (!platform::flushToDisk(FFd, false, error)) {
        setFailure(AtomicFileStatus::WriteFailed, error);
        discard();
        return false;
    }
    // The lock goes with the descriptor; the temporary is renamed at once after.
    const bool closed = platform::closeFile(FFd, error);
    FFd = -1;
    if (!closed) {
        setFailure(AtomicFileStatus::WriteFailed, error);
        discard();
        return false;
    }
    // The rename is made durable too (the folder is flushed); the new file is in place
    // whatever that flush reports.
    if (!platform::durableRename(FTemp, FTarget, error)) {
        setFailure(AtomicFileStatus::ReplaceFailed, error);
        discard();
        return false;
    }
    platform::unregisterTemporary(FSignalSlot);
    FSignalSlot = -1;
    FTemp.clear();
    FCommitted = true;
    return true;
}

Outcome<AtomicFileStatus> writeFileAtomically(const std::string &Path, std::string_view Bytes)
{
    AtomicFile file(Path);
    if (file.open() && file.write(Bytes) && file.commit())
        return {};
    return {file.status(), file.errorText()};
}
