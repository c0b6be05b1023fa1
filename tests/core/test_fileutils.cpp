#include "core/FileUtils.h"
#include "core/KelvaraVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir
{
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "kelvara-fileutils-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string &name, const std::string &content = "x") const
    {
        const std::string p = path_ + "/" + name;
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p) << content;
        return p;
    }
    std::string dir(const std::string &name) const
    {
        fs::create_directories(path_ + "/" + name);
        return path_ + "/" + name;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Sets access and modification time (seconds since the epoch, UTC).
void setTimes(const std::string &path, std::time_t access, std::time_t write)
{
    const struct timespec times[2] = {{access, 0}, {write, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(FileUtils, ModulePathIsTheProgramFolder)
{
    const std::string dir = GetModulePath();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir + fs::path(GetProgramFileName()).filename().string(), GetProgramFileName());
    EXPECT_TRUE(fs::exists(GetProgramFileName()));

    SetModulePathOverride("/opt/kelvara");
    EXPECT_EQ(GetModulePath(), "/opt/kelvara/");
    SetModulePathOverride("");
    EXPECT_EQ(GetModulePath(), dir);
}

TEST(FileUtils, FileVersion)
{
    const std::string own =
        std::to_string(kelvara::kVersionMajor) + "." + std::to_string(kelvara::kVersionMinor) + "." +
        std::to_string(kelvara::kVersionRelease) + "." + std::to_string(kelvara::kVersionBuild);
    EXPECT_EQ(GetFileVersionText(GetProgramFileName()), own);
    const TFileVersion v = GetFileVersion(GetProgramFileName());
    EXPECT_EQ(v.Major, kelvara::kVersionMajor);
    EXPECT_EQ(v.Build, kelvara::kVersionBuild);

    TempDir tmp;
    EXPECT_EQ(GetFileVersionText(tmp.file("plain.txt")), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText(tmp.path() + "/missing.exe"), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText(""), "0.0.0.0");
}

TEST(FileUtils, FileDateTime)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir tmp;

    const TFileDateTime missing = GetFileDateTime(tmp.path() + "/nope", fdtLastWrite);
    EXPECT_TRUE(missing.IsZero());
    EXPECT_EQ(missing.Text(), "1899-12-30 00:00:00");
    EXPECT_EQ(missing.Serial(), 0.0);

    const std::string f = tmp.file("stamp.kvd");
    const std::time_t written = 1614834367;  // 2021-03-04 05:06:07 UTC, an odd second
    const std::time_t accessed = 1700000001; // 2023-11-14 22:13:21 UTC
    setTimes(f, accessed, written);

    const TFileDateTime w = GetFileDateTime(f, fdtLastWrite);
    EXPECT_EQ(w.Text(), "2021-03-04 05:06:06");
    EXPECT_DOUBLE_EQ(w.Serial(), 44259.0 + (5 * 3600 + 6 * 60 + 6) / 86400.0);
    EXPECT_EQ(GetFileDateTime(f, 7).Text(), w.Text()); // any other kind is last write
    EXPECT_EQ(GetFileDateTime(f, fdtLastAccess).Text(), "2023-11-14 22:13:20");
    EXPECT_FALSE(GetFileDateTime(f, fdtCreation).IsZero());

    // The packed form starts in 1980: older stamps cannot be represented.
    setTimes(f, accessed, 157766400); // 1975-01-01
    EXPECT_TRUE(GetFileDateTime(f, fdtLastWrite).IsZero());
}

TEST(FileUtils, FindFiles)
{
    TempDir tmp;
    const std::string d = tmp.path();
    tmp.file("a.ini");
    tmp.file("B.INI");
    tmp.file("c.txt");
    tmp.file("ab.ini");
    tmp.file(".hidden.ini");
    tmp.dir("sub.ini"); // a folder named like the mask is listed too
    tmp.file("sub.ini/deep.ini");
    tmp.file("sub.ini/deeper/x.ini");
    tmp.file(".secret/y.ini"); // hidden folders are still searched

    std::vector<std::string> plain;
    FindFiles(&plain, d, "*.ini", false);
    EXPECT_EQ(sorted(plain), sorted({d + "/B.INI", d + "/a.ini", d + "/ab.ini", d + "/sub.ini"}));

    std::vector<std::string> slash;
    FindFiles(&slash, d + "/", "*.ini", false);
    EXPECT_EQ(sorted(slash), sorted(plain));

    std::vector<std::string> single;
    FindFiles(&single, d, "?.INI", false);
    EXPECT_EQ(sorted(single), sorted({d + "/B.INI", d + "/a.ini"}));

    std::vector<std::string> deep;
    FindFiles(&deep, d, "*.ini", true);
    EXPECT_EQ(sorted(deep),
              sorted({d + "/B.INI", d + "/a.ini", d + "/ab.ini", d + "/sub.ini", d + "/sub.ini/deep.ini",
                      d + "/sub.ini/deeper/x.ini", d + "/.secret/y.ini"}));

    // Paths already in the list (in any letter case) are not added again.
    std::vector<std::string> again = {d + "/A.INI"};
    FindFiles(&again, d, "a*.ini", false);
    EXPECT_EQ(sorted(again), sorted({d + "/A.INI", d + "/ab.ini"}));

    std::vector<std::string> none;
    FindFiles(&none, d + "/missing", "*", true);
    EXPECT_TRUE(none.empty());
    FindFiles(nullptr, d, "*", true);
}

// "*" and "?" in the mask are wildcards whatever the name holds, also where the name has a
// literal "*" at the same place (the first try must not consume it as a plain character).
TEST(FileUtils, MaskWildcardsMatchNamesHoldingStars)
{
    TempDir tmp;
    const std::string d = tmp.path();
    for (const char *name : {"*xy", "x*y", "y", "xyz"})
        tmp.file(name);
    const struct
    {
        const char *mask;
        std::vector<std::string> names;
    } cases[] = {
        {"*y", {"*xy", "x*y", "y"}},
        {"*xy", {"*xy"}},
        {"**y", {"*xy", "x*y", "y"}},
        {"?xy", {"*xy"}},
        {"x*", {"x*y", "xyz"}},
        {"*x*", {"*xy", "x*y", "xyz"}},
        {"*z", {"xyz"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> found;
        FindFiles(&found, d, c.mask, false);
        std::vector<std::string> expected;
        for (const std::string &n : c.names)
            expected.push_back(d + "/" + n);
        EXPECT_EQ(sorted(found), sorted(expected)) << "mask " << c.mask;
    }
}
