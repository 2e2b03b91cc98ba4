// main() for the file download tests where no folder takes an unnamed file:
// open and openat with O_TMPFILE answer EOPNOTSUPP, as a file system without
// it does, in this process and in every process it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t k_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t k_arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this target"
#endif

// The low word of a system call's argument (little-endian).
constexpr std::uint32_t argument(int index) {
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}

// O_TMPFILE holds O_DIRECTORY, which plain directory opens use too.
constexpr std::uint32_t k_tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;

const sock_filter k_load_nr = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));

// System call `number` fails with EOPNOTSUPP when its flags ask for O_TMPFILE.
void refuse_tmpfile_in(std::vector<sock_filter>& program, long number, int flags_index) {
    program.insert(program.end(), {
        k_load_nr,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(flags_index)),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, k_tmpfile_bit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    });
}

bool refuse_tmpfile() {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
#ifdef SYS_open
    refuse_tmpfile_in(program, SYS_open, 1);
#endif
    refuse_tmpfile_in(program, SYS_openat, 2);
    // Its flags lie in memory, out of a filter's reach; callers fall back to openat.
    program.insert(program.end(), {
        k_load_nr,
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    });
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) ==
               0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!refuse_tmpfile()) {
        std::fprintf(stderr, "seccomp filter not installed: %s\n", std::strerror(errno));
        return 1;
    }
    // The tests mean nothing unless the refusal is what a folder answers.
    const int fd = ::open("/tmp", O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0 || errno != EOPNOTSUPP) {
        std::fprintf(stderr, "O_TMPFILE is not refused\n");
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
