// Whole-file writes through a temporary file and rename.
#include "store/file_write.h"
#include "test_config_support.h"

namespace {

using namespace config_test;

class FileWrite : public Home_Fixture {};

TEST_F(FileWrite, NewAndReplacedFiles) {
    std::string p = dir + "/data";
    ASSERT_TRUE(file_write_atomic(p, std::string("a\0b", 3), 0644));
    EXPECT_EQ(slurp(p), std::string("a\0b", 3));
    EXPECT_EQ(mode_of(p), 0644u);

    // The given mode applies to a replacement too...
    ASSERT_TRUE(file_write_atomic(p, "two", 0600));
    EXPECT_EQ(slurp(p), "two");
    EXPECT_EQ(mode_of(p), 0600u);

    // ...unless the existing mode is to be kept.
    ASSERT_EQ(chmod(p.c_str(), 0660), 0);
    ASSERT_TRUE(file_write_atomic(p, "three", 0644, File_Mode_Policy::Keep_Existing));
    EXPECT_EQ(slurp(p), "three");
    EXPECT_EQ(mode_of(p), 0660u);

    // Keep_Existing on a new file uses the given mode.
    ASSERT_TRUE(file_write_atomic(dir + "/new", "", 0600, File_Mode_Policy::Keep_Existing));
    EXPECT_EQ(mode_of(dir + "/new"), 0600u);
    EXPECT_EQ(slurp(dir + "/new"), "");
    EXPECT_FALSE(exists(p + ".tmp"));
}

TEST_F(FileWrite, LeftoverTemporaryIsReplacedNotWrittenThrough) {
    std::string p = dir + "/data";
    spit(p + ".tmp", "stale");
    ASSERT_TRUE(file_write_atomic(p, "fresh", 0644));
    EXPECT_EQ(slurp(p), "fresh");
    EXPECT_FALSE(exists(p + ".tmp"));

    // A link at the temporary name: its target is never written.
    std::string victim = dir + "/victim";
    spit(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), (p + ".tmp").c_str()), 0);
    ASSERT_TRUE(file_write_atomic(p, "fresh2", 0644));
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_EQ(slurp(p), "fresh2");
}

TEST_F(FileWrite, LinkedConfigurationFileStaysLinked) {
    // Configuration files are often links into a dotfiles folder.
    ASSERT_EQ(mkdir((dir + "/dotfiles").c_str(), 0700), 0);
    std::string real = dir + "/dotfiles/config";
    std::string link = dir + "/config";
    spit(real, "old");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("dotfiles/config", link.c_str()), 0);
    ASSERT_TRUE(file_write_atomic(link, "new", 0644, File_Mode_Policy::Keep_Existing));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(slurp(real), "new");
    EXPECT_EQ(mode_of(real), 0640u);
    EXPECT_FALSE(exists(real + ".tmp"));
    EXPECT_FALSE(exists(link + ".tmp"));

    // Data files replace whatever stands at their path.
    ASSERT_TRUE(file_write_atomic(link, "data", 0644));
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(real), "new");
}

TEST_F(FileWrite, FailureLeavesTheTargetWhole) {
    std::string p = dir + "/data";
    spit(p, "old");
    ASSERT_EQ(mkdir((p + ".tmp").c_str(), 0700), 0);
    EXPECT_FALSE(file_write_atomic(p, "new", 0644));
    EXPECT_EQ(slurp(p), "old");

    EXPECT_FALSE(file_write_atomic(dir + "/missing/dir/file", "x", 0644));
    EXPECT_FALSE(file_write_atomic("", "x", 0644));

    // The target is a directory: the rename fails and the temporary is gone.
    std::string d = dir + "/adir";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    EXPECT_FALSE(file_write_atomic(d, "x", 0644));
    EXPECT_FALSE(exists(d + ".tmp"));
}

} // namespace
