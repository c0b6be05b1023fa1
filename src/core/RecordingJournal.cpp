#include "core/RecordingJournal.h"

#include "core/FileUtils.h"
#include "core/MeasurementFile.h"
#include "core/NumberText.h"
#include "core/StoredDataParser.h"
#include "core/platform/FileLock.h"
#include "core/platform/NativeFile.h"
#include "core/platform/SystemInfo.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <cerrno>
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLiveHeader = "KVJ1 live\n";
constexpr std::string_view kDownloadHeader = "KVJ1 download\n";
constexpr std::string_view kSuffix = ".kvj";
// A journal being made: created, locked and given its header under this name first.
constexpr std::string_view kUnnamedSuffix = ".new";

int currentProcessId()
{
    return platform::processId();
}

int openNew(const std::string &path)
{
    int error = 0;
    return platform::createNewFile(path, 0600, platform::NewFileAppend, error);
}

// 0, or the errno of a failed flush to the disk.
int syncFd(int fd)
{
    int error = 0;
    return platform::flushToDisk(fd, true, error) ? 0 : (error != 0 ? error : EIO);
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// Makes a new directory entry durable (Linux and macOS; Windows needs nothing).
void syncFolder(const std::string &folder)
{
    platform::flushFolder(folder);
}

// 0, or the errno of the refused write (ENOSPC for a write that made no progress).
int writeAll(int fd, const char *data, std::size_t size)
{
    int error = 0;
    return platform::writeAll(fd, data, size, error) ? 0 : (error != 0 ? error : ENOSPC);
}

std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::localTime(now, local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

} // namespace

struct RecordingJournal::State
{
    int fd = -1;
    std::string path;
    // errno of the failure that stopped the journal (write, sync), or -1 when its file is no
    // longer in its folder; 0 while it works. Set by the writer or the sync thread.
    std::atomic<int> failure{0};
    std::mutex lock;
    std::condition_variable wake;
    bool dirty = false;
    bool stop = false;
    std::thread syncer;
};

RecordingJournal::RecordingJournal(std::chrono::milliseconds SyncInterval) : m_interval(SyncInterval) {}

RecordingJournal::~RecordingJournal()
{
    Close();
}

bool RecordingJournal::IsOpen() const
{
    return m_state && m_state->fd >= 0;
}

bool RecordingJournal::Failed() const
{
    return IsOpen() && m_state->failure.load() != 0;
}

std::string RecordingJournal::FailureReason() const
{
    if (!IsOpen())
        return m_createFailure;
    const int failure = m_state->failure.load();
    if (failure == 0)
        return {};
    if (failure < 0)
        return "the journal file or its folder was removed";
    return errorText(failure);
}

JournalStatus RecordingJournal::Begin(const std::string &Folder, JournalKind Kind)
{
    Close();
    m_createFailure.clear();
    std::error_code ec;
    fs::create_directories(utf8ToPath(Folder), ec);
    std::string folder = Folder;
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';

    // Names sort by the time of their start: "20261214-093000-4242-1-live.kvj". The file is
    // made under a name no search looks at, locked and given its header, and only then renamed
    // to its journal name: no other program ever sees it unlocked or without a header.
    static std::atomic<unsigned> serial{0};
    const std::string kindName = Kind == JournalKind::Live ? "live" : "download";
    int fd = -1;
    int error = 0;
    std::string name;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        name = folder + timeStamp() + "-" + std::to_string(currentProcessId()) + "-" +
               std::to_string(++serial) + "-" + kindName + std::string(kSuffix);
        fd = openNew(name + std::string(kUnnamedSuffix));
        error = fd < 0 ? errno : 0;
        if (fd < 0 && error != EEXIST)
            break;
    }
    if (fd < 0) {
        m_createFailure = errorText(error ? error : EEXIST);
        return JournalStatus::CannotCreate;
    }
    const std::string unnamed = name + std::string(kUnnamedSuffix);
    const std::string_view header = Kind == JournalKind::Live ? kLiveHeader : kDownloadHeader;
    if (!platform::tryLockExclusive(fd))
        error = EWOULDBLOCK;
    else
        error = writeAll(fd, header.data(), header.size());
    if (error == 0)
        error = syncFd(fd);
    if (error == 0) {
        fs::rename(utf8ToPath(unnamed), utf8ToPath(name), ec);
        if (ec)
            error = ec.value();
    }
    if (error != 0) {
        platform::closeLocked(fd);
        fs::remove(utf8ToPath(unnamed), ec);
        m_createFailure = errorText(error);
        return JournalStatus::CannotCreate;
    }
    syncFolder(folder);

    m_state = std::make_unique<State>();
    m_state->fd = fd;
    m_state->path = name;
    m_kind = Kind;
    m_fileName = name;
    m_appended = 0;
    State *state = m_state.get();
    const std::chrono::milliseconds interval = m_interval;
    state->syncer = std::thread([state, interval] {
        std::unique_lock<std::mutex> guard(state->lock);
        for (;;) {
            state->wake.wait(guard, [state] { return state->dirty || state->stop; });
            if (state->stop)
                return;
            // The first unsynced append starts the interval; later ones ride along.
            state->wake.wait_for(guard, interval, [state] { return state->stop; });
            if (state->stop)
                return;
            state->dirty = false;
            const int fd = state->fd;
            guard.unlock();
            // A journal whose file was removed (its folder deleted) protects nothing any more:
            // that counts as a failure like a full disk.
            int failure = syncFd(fd);
            if (failure == 0 && !platform::stillNamedBy(fd, state->path))
                failure = -1;
            if (failure != 0) {
                int none = 0;
                state->failure.compare_exchange_strong(none, failure);
            }
            guard.lock();
        }
    });
    return JournalStatus::Ok;
}

JournalStatus RecordingJournal::write(const char *Data, std::size_t Size)
{
    if (!IsOpen())
        return JournalStatus::NotOpen;
    if (m_state->failure.load() != 0)
        return JournalStatus::WriteFailed;
    if (const int error = writeAll(m_state->fd, Data, Size); error != 0) {
        int none = 0;
        m_state->failure.compare_exchange_strong(none, error);
        return JournalStatus::WriteFailed;
    }
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (!m_state->dirty) {
            m_state->dirty = true;
            m_state->wake.notify_one();
        }
    }
    return JournalStatus::Ok;
}

JournalStatus RecordingJournal::AppendReading(std::string_view Date, std::string_view Time, double MeaValue,
                                              bool AWeight)
{
    std::string line = formatMeasurementLine(Date, Time, MeaValue, AWeight ? "A" : "C");
    line += "\r\n";
    const JournalStatus status = write(line.data(), line.size());
    if (status == JournalStatus::Ok)
        ++m_appended;
    return status;
}

JournalStatus RecordingJournal::AppendRaw(const std::uint8_t *Data, std::size_t Size)
{
    const JournalStatus status = write(reinterpret_cast<const char *>(Data), Size);
    if (status == JournalStatus::Ok)
        m_appended += Size;
    return status;
}

void RecordingJournal::Sync()
{
    if (!IsOpen())
        return;
    if (const int error = syncFd(m_state->fd); error != 0) {
        int none = 0;
        m_state->failure.compare_exchange_strong(none, error);
    }
}

void RecordingJournal::Close()
{
    shutdown(true);
}

void RecordingJournal::shutdown(bool SyncFirst)
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stop = true;
    }
    m_state->wake.notify_one();
    if (m_state->syncer.joinable())
        m_state->syncer.join();
    // A file to remove goes while its lock is still held: no other program can have taken it.
    std::error_code ec;
    if (m_appended == 0 && !m_fileName.empty())
        fs::remove(utf8ToPath(m_fileName), ec);
    if (m_state->fd >= 0) {
        if (SyncFirst && m_appended > 0)
            syncFd(m_state->fd);
        platform::closeLocked(m_state->fd);
    }
    m_state.reset();
    m_fileName.clear();
    m_appended = 0;
}

void RecordingJournal::Remove()
{
    m_appended = 0; // shutdown() removes the file, still locked
    shutdown(false);
}

namespace {
JournalStatus readJournalInto(const std::string &FileName, JournalContents &Out)
{
    std::ifstream in(utf8ToPath(FileName), std::ios::binary);
    if (!in)
        return JournalStatus::CannotRead;
    std::error_code ec;
    const auto size = std::filesystem::file_size(utf8ToPath(FileName), ec);
    if (!ec && fileTooLargeToRead(size))
        return JournalStatus::TooLarge;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return JournalStatus::CannotRead;
    std::string_view body(bytes);
    if (body.starts_with(kLiveHeader)) {
        Out.Kind = JournalKind::Live;
        body.remove_prefix(kLiveHeader.size());
        // Only whole lines count: a line cut short by a power cut is not a reading.
        std::size_t start = 0;
        for (std::size_t end = body.find('\n'); end != std::string_view::npos; end = body.find('\n', start)) {
            MeasurementLine line;
            MeasurementReading reading;
            // A line that holds no reading (torn, or garbled on the disk) is not recovered.
            if (parseMeasurementLine(body.substr(start, end - start), line) &&
                measurementReading(line, reading)) {
                JournalReading r;
                r.Date = std::string(line.date);
                r.Time = std::string(line.time);
                r.MeaValue = reading.value;
                r.AWeight = reading.weight == 'A';
                Out.Readings.push_back(std::move(r));
            }
            start = end + 1;
        }
    } else if (body.starts_with(kDownloadHeader)) {
        Out.Kind = JournalKind::Download;
        body.remove_prefix(kDownloadHeader.size());
        // Whole blocks only (8 bytes each, as the meter sends them).
        body = body.substr(0, body.size() / 8 * 8);
        StoredDataParser parser;
        std::vector<StoredReading> readings;
        parser.feed(reinterpret_cast<const std::uint8_t *>(body.data()), body.size(), readings);
        parser.finish();
        Out.Readings.reserve(readings.size());
        for (const StoredReading &r : readings)
            Out.Readings.push_back({std::string(r.date()), std::string(r.time()), r.value(), r.aWeight});
    } else {
        return JournalStatus::NotAJournal;
    }
    return JournalStatus::Ok;
}
} // namespace

JournalStatus ReadJournal(const std::string &FileName, JournalContents &Out)
{
    Out = JournalContents();
    try {
        const JournalStatus status = readJournalInto(FileName, Out);
        if (status != JournalStatus::Ok)
            Out = JournalContents();
        return status;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    // Out of memory half-way (a journal that passed the size rule but whose readings do not
    // fit): nothing is offered from it, and it stays where it is.
    Out = JournalContents();
    return JournalStatus::TooLarge;
}

std::vector<std::string> FindLeftoverJournals(const std::string &Folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(utf8ToPath(Folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec))
            continue;
        const std::string path = pathToUtf8(it->path());
        const std::string extension = pathToUtf8(it->path().extension());
        if (extension == kUnnamedSuffix && pathToUtf8(it->path().stem().extension()) == kSuffix) {
            // A journal whose maker ended before it got its name holds no reading.
            JournalClaim unnamed(path);
            if (unnamed.Held())
                unnamed.Remove();
            continue;
        }
        if (extension != kSuffix)
            continue;
        JournalClaim probe(path);
        if (probe.Held())
            found.push_back(path); // else a running program records into it
    }
    std::sort(found.begin(), found.end());
    return found;
}

JournalClaim::JournalClaim(const std::string &FileName)
    : m_fd(platform::openLockedExisting(FileName)), m_fileName(FileName)
{
}

JournalClaim::~JournalClaim()
{
    Release();
}

JournalClaim::JournalClaim(JournalClaim &&Other) noexcept
    : m_fd(std::exchange(Other.m_fd, -1)), m_fileName(std::move(Other.m_fileName))
{
}

JournalClaim &JournalClaim::operator=(JournalClaim &&Other) noexcept
{
    if (this != &Other) {
        Release();
        m_fd = std::exchange(Other.m_fd, -1);
        m_fileName = std::move(Other.m_fileName);
    }
    return *this;
}

void JournalClaim::Release()
{
    platform::closeLocked(std::exchange(m_fd, -1));
}

void JournalClaim::Remove()
{
    if (m_fd >= 0) {
        std::error_code ec;
        fs::remove(utf8ToPath(m_fileName), ec);
    }
    Release();
}
