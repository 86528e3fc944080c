// The local_hops_delta write-back into the Reticulum configuration.
#include "store/config.h"
#include "test_config_support.h"

namespace {

using namespace config_test;
using namespace std::string_literals;

struct Rns_Case {
    const char* name;
    std::string in;
    bool obfuscate;
    std::string want;
};

// The key is always written as "local_hops_delta = Yes" or "No" with a bare LF. Without a
// [reticulum] section, a blank line and the section are appended. Otherwise the line goes at the
// end of the first such section, after its blank lines, unless key lines already exist. Any such
// line in any [reticulum] section is then replaced wherever it appears. All other bytes are kept.
TEST(RnsHopsLine, Table) {
    const Rns_Case cases[] = {
        {"empty file", "", false, "\n[reticulum]\nlocal_hops_delta = No\n"},
        {"no section", "[interfaces]\n  x = 1\n", true,
         "[interfaces]\n  x = 1\n\n[reticulum]\nlocal_hops_delta = Yes\n"},
        {"inserted before the next section, after empty lines",
         "[reticulum]\n  share_instance = Yes\n\n\n[logging]\nlevel = 4\n", true,
         "[reticulum]\n  share_instance = Yes\n\n\nlocal_hops_delta = Yes\n[logging]\nlevel = 4\n"},
        {"appended when the section is last, missing final line feed", "[reticulum]\n  a = 1",
         false, "[reticulum]\n  a = 1\nlocal_hops_delta = No\n"},
        {"key replaced, any case and spacing", "[ReTiCuLuM]\n\tLocal_Hops_Delta=yes  \nb = 2\n",
         false, "[ReTiCuLuM]\nlocal_hops_delta = No\nb = 2\n"},
        {"carriage returns kept on other lines", "[reticulum]\r\nx = 1\r\n", true,
         "[reticulum]\r\nx = 1\r\nlocal_hops_delta = Yes\n"},
        {"key outside the section is not ours", "[other]\nlocal_hops_delta = Yes\n", false,
         "[other]\nlocal_hops_delta = Yes\n\n[reticulum]\nlocal_hops_delta = No\n"},
        {"spaces inside brackets make another name", "[ reticulum ]\n", true,
         "[ reticulum ]\n\n[reticulum]\nlocal_hops_delta = Yes\n"},
        {"a line starting with = is no key", "[reticulum]\n=local_hops_delta\n", true,
         "[reticulum]\n=local_hops_delta\nlocal_hops_delta = Yes\n"},
        {"one insertion for the whole file", "[reticulum]\n[x]\n[reticulum]\n", true,
         "[reticulum]\nlocal_hops_delta = Yes\n[x]\n[reticulum]\n"},
        {"every key line in the section replaced",
         "[reticulum]\nlocal_hops_delta = No\n[x]\n[reticulum]\nlocal_hops_delta=No\n", true,
         "[reticulum]\nlocal_hops_delta = Yes\n[x]\n[reticulum]\nlocal_hops_delta = Yes\n"},
        {"unicode white space around a key", "[reticulum]\n\u00a0local_hops_delta = No\u3000\n",
         true, "[reticulum]\nlocal_hops_delta = Yes\n"},
        {"comments and bytes kept", "# c\n[reticulum]\n\xff\x00z\n"s, false,
         "# c\n[reticulum]\n\xff\x00z\nlocal_hops_delta = No\n"s},
    };
    // Running the rewrite on its own output must return it unchanged, so repeated saves do not
    // pile up lines.
    for (const Rns_Case& c : cases) {
        std::string once = rns_config_with_local_hops_delta(c.in, c.obfuscate);
        EXPECT_EQ(once, c.want) << c.name;
        EXPECT_EQ(rns_config_with_local_hops_delta(once, c.obfuscate), once)
            << c.name << ": a second pass changes nothing";
    }
}

class RnsWriteBack : public Home_Fixture {
protected:
    Config config_for(const std::string& rns, bool obfuscate) {
        Config c = config_default();
        c.rns_config = rns;
        c.obfuscate_hops = obfuscate;
        return c;
    }
};

// With the flag off there is nothing to add, so a missing file stays missing and the call
// succeeds. With it on, a small file with a header is created at mode 0644. An empty path fails.
// Below a plain file, the off case still succeeds and the on case fails.
TEST_F(RnsWriteBack, MissingFile) {
    std::string rns = dir + "/rns";
    EXPECT_TRUE(config_sync_rns_local_hops_delta(config_for(rns, false)));
    EXPECT_FALSE(exists(rns));

    EXPECT_TRUE(config_sync_rns_local_hops_delta(config_for(rns, true)));
    EXPECT_EQ(slurp(rns), "# written by qel-tui\n[reticulum]\nlocal_hops_delta = Yes\n");
    EXPECT_EQ(mode_of(rns), 0644u);

    Config none = config_for("", true);
    EXPECT_FALSE(config_sync_rns_local_hops_delta(none));

    // Under a plain file nothing can exist either.
    spit(dir + "/plain", "x");
    EXPECT_TRUE(config_sync_rns_local_hops_delta(config_for(dir + "/plain/rns", false)));
    EXPECT_FALSE(config_sync_rns_local_hops_delta(config_for(dir + "/plain/rns", true)));
}

// The new file is not written through or over the link, so its target never appears and the call
// fails.
TEST_F(RnsWriteBack, NewFileNeverReplacesSomethingAtThePath) {
    // A dangling link counts as something: it is neither followed nor replaced.
    std::string rns = dir + "/rns";
    std::string target = dir + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), rns.c_str()), 0);
    EXPECT_FALSE(config_sync_rns_local_hops_delta(config_for(rns, true)));
    EXPECT_FALSE(exists(target));
}

// A directory, a pipe and an unreadable file all make the call fail with nothing changed. The last
// case is skipped for root, whose reads ignore mode 0200.
TEST_F(RnsWriteBack, UnreadableFileIsLeftAlone) {
    // A directory stands where the file should be.
    std::string rns = dir + "/rnsdir";
    ASSERT_EQ(mkdir(rns.c_str(), 0700), 0);
    spit(rns + "/inside", "x");
    EXPECT_FALSE(config_sync_rns_local_hops_delta(config_for(rns, true)));
    EXPECT_EQ(slurp(rns + "/inside"), "x");

    // A pipe is not read (which would wait for a writer) and not replaced.
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(config_sync_rns_local_hops_delta(config_for(fifo, true)));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    if (geteuid() != 0) {
        std::string locked = dir + "/locked";
        spit(locked, "[reticulum]\nlocal_hops_delta = No\n");
        ASSERT_EQ(chmod(locked.c_str(), 0200), 0);
        EXPECT_FALSE(config_sync_rns_local_hops_delta(config_for(locked, true)));
        chmod(locked.c_str(), 0600);
        EXPECT_EQ(slurp(locked), "[reticulum]\nlocal_hops_delta = No\n");
    }
}

// An existing file is rewritten through a temporary file, keeps its 0640 mode and leaves no .tmp.
TEST_F(RnsWriteBack, ExistingFileReplacedKeepingItsMode) {
    std::string rns = dir + "/config";
    spit(rns, "[reticulum]\nenable_transport = False\n");
    ASSERT_EQ(chmod(rns.c_str(), 0640), 0);
    EXPECT_TRUE(config_sync_rns_local_hops_delta(config_for(rns, true)));
    EXPECT_EQ(slurp(rns), "[reticulum]\nenable_transport = False\nlocal_hops_delta = Yes\n");
    EXPECT_EQ(mode_of(rns), 0640u);
    EXPECT_FALSE(exists(rns + ".tmp"));
}

// config_save also runs the write-back. Saving again leaves identical bytes, and turning the flag
// off only changes Yes to No.
TEST_F(RnsWriteBack, SavingTwiceLeavesTheSameFile) {
    std::string rns = dir + "/config";
    spit(rns, "[interfaces]\n");
    Config c = config_for(rns, true);
    ASSERT_TRUE(config_save(c));
    std::string first = slurp(rns);
    EXPECT_EQ(first, "[interfaces]\n\n[reticulum]\nlocal_hops_delta = Yes\n");
    ASSERT_TRUE(config_save(c));
    EXPECT_EQ(slurp(rns), first);

    c.obfuscate_hops = false;
    ASSERT_TRUE(config_save(c));
    EXPECT_EQ(slurp(rns), "[interfaces]\n\n[reticulum]\nlocal_hops_delta = No\n");
}

// The write-back fails on the directory, yet config_save still returns true and writes the main
// file.
TEST_F(RnsWriteBack, FailureDoesNotFailTheSave) {
    std::string rns = dir + "/rnsdir";
    ASSERT_EQ(mkdir(rns.c_str(), 0700), 0);
    Config c = config_for(rns, true);
    EXPECT_TRUE(config_save(c));
    EXPECT_TRUE(exists(c.config_path));
}

} // namespace
