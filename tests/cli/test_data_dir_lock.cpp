// The data directory's lock: clients and daemons share it, a reset needs it
// alone and learns who holds it.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/data_dir_lock.h"
#include "run_process.h"
#include "support/odd_file.h"

namespace {

// A child that holds the directory as a client does, until killed.
pid_t shared_holder(const std::string& dir) {
    return child_holding([&] { return data_dir_lock_shared(dir); });
}

TEST(DataDirLock, ResetsWaitForEveryClient) {
    Temp_Dir dir;
    // Two clients (say a daemon and a screen) share the directory.
    pid_t first = shared_holder(dir.path);
    pid_t second = shared_holder(dir.path);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    // Another process's reset is kept out and told who holds it.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    auto try_reset = [&] {
        pid_t resetter = fork();
        if (resetter == 0) {
            Data_Dir_Lock lock = data_dir_lock_exclusive(dir.path);
            pid_t holder = lock.taken ? 0 : lock.holder;
            _exit(write(report[1], &holder, sizeof holder) == sizeof holder ? 0 : 1);
        }
        waitpid(resetter, nullptr, 0);
        pid_t holder = -1;
        EXPECT_EQ(read(report[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
        return holder;
    };
    pid_t holder = try_reset();
    EXPECT_TRUE(holder == first || holder == second) << holder;

    child_end(first);
    EXPECT_EQ(try_reset(), second);
    child_end(second);
    EXPECT_EQ(try_reset(), 0);
    close(report[0]);
    close(report[1]);

    // No directory: nothing can run there, so a reset goes ahead.
    EXPECT_TRUE(data_dir_lock_exclusive(dir.path + "/missing").taken);
}

// A client that cannot take its share says why; a reset is not let through.
TEST(DataDirLock, UnusableLockFileIsNeitherSharedNorTaken) {
    Temp_Dir dir;
    const std::string lock = data_dir_lock_path(dir.path);
    const std::string target = dir.path + "/target";
    const std::string why = "not a regular file";
    for (const Odd_File& odd : ODD_FILES) {
        SCOPED_TRACE(odd.name);
        write_file(target, "precious");
        ASSERT_TRUE(odd_file_make(odd, lock, target));
        std::string problem;
        EXPECT_FALSE(data_dir_lock_shared(dir.path, &problem));
        EXPECT_EQ(problem, why);
        const Data_Dir_Lock taken = data_dir_lock_exclusive(dir.path);
        EXPECT_FALSE(taken.taken);
        EXPECT_EQ(taken.holder, 0);
        EXPECT_EQ(taken.problem, why);
        EXPECT_TRUE(odd_file_stays(odd, lock));
        EXPECT_EQ(read_file(target), "precious");
        ASSERT_EQ(remove(lock.c_str()), 0);
    }
}

} // namespace
