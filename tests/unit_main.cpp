// The main of every unit test program (tests/<dir>/). A unit test runs only
// code in its own process: before the tests run, the kernel is told to stop
// the program at any system call that would start a process (fork, vfork,
// clone without CLONE_THREAD, execve) or make a pseudo-terminal usable
// (TIOCGPTN, TIOCSPTLCK, TIOCGPTPEER), so such a test ends the program with a
// message naming it instead of passing as a unit test. Threads stay allowed
// (and, under AddressSanitizer, the leak checker's tracer).
// Such a test belongs in tests/<dir>-program/.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The test running now, for the message (copied: the handler may only write).
char CurrentTest[512] = "(before the first test)";

class CurrentTestName : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::snprintf(CurrentTest, sizeof CurrentTest, "%s.%s", info.test_suite_name(), info.name());
    }
};

void Say(const char* text)
{
    const ssize_t ignored = write(2, text, std::strlen(text));
    (void)ignored;
}

void Refused(int, siginfo_t* info, void*)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", info->si_syscall);
    Say("\nunit test ");
    Say(CurrentTest);
    Say(" made system call ");
    Say(number);
    Say(", which starts a process or opens a pseudo-terminal: it belongs in tests/<dir>-program/\n");
    _exit(86);
}

#if defined(__x86_64__)
constexpr unsigned Arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned Arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned Arch = 0;   // no filter on other machines
#endif

// A clone that makes a thread. Under AddressSanitizer also the leak
// checker's tracer at the end of the program, the one clone with
// CLONE_UNTRACED (fork, posix_spawn and death tests never set it).
#if defined(__SANITIZE_ADDRESS__)
#define ORLIX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLIX_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(ORLIX_ADDRESS_SANITIZER)
constexpr unsigned ClonesAllowed = CLONE_THREAD | CLONE_UNTRACED;
#else
constexpr unsigned ClonesAllowed = CLONE_THREAD;
#endif

#define ORLIX_LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define ORLIX_IS(value, yes, no) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (value), (yes), (no))
#define ORLIX_RETURN(what) BPF_STMT(BPF_RET | BPF_K, (what))

// Returns false where the filter could not be installed.
bool RefuseProcessesAndPseudoTerminals()
{
    if (Arch == 0) return false;
    struct sigaction action {};
    action.sa_sigaction = Refused;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &action, nullptr);
    constexpr unsigned Allow = SECCOMP_RET_ALLOW, Trap = SECCOMP_RET_TRAP;
    // clone3 hides its flags in memory the filter cannot read: the C library
    // falls back to clone when the kernel says it has none.
    constexpr unsigned NoClone3 = SECCOMP_RET_ERRNO | ENOSYS;
    const struct sock_filter program[] = {
        ORLIX_LOAD(arch),
        ORLIX_IS(Arch, 1, 0),
        ORLIX_RETURN(Allow),
        ORLIX_LOAD(nr),
#ifdef __NR_clone3
        ORLIX_IS(__NR_clone3, 0, 1),
        ORLIX_RETURN(NoClone3),
#endif
#ifdef __NR_fork
        ORLIX_IS(__NR_fork, 0, 1),
        ORLIX_RETURN(Trap),
#endif
#ifdef __NR_vfork
        ORLIX_IS(__NR_vfork, 0, 1),
        ORLIX_RETURN(Trap),
#endif
        ORLIX_IS(__NR_execve, 0, 1),
        ORLIX_RETURN(Trap),
        ORLIX_IS(__NR_execveat, 0, 1),
        ORLIX_RETURN(Trap),
        ORLIX_IS(__NR_clone, 0, 4),
        ORLIX_LOAD(args[0]),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, ClonesAllowed, 0, 1),
        ORLIX_RETURN(Allow),
        ORLIX_RETURN(Trap),
        ORLIX_IS(__NR_ioctl, 0, 5),
        ORLIX_LOAD(args[1]),
        ORLIX_IS(TIOCGPTN, 2, 0),
        ORLIX_IS(TIOCSPTLCK, 1, 0),
        ORLIX_IS(TIOCGPTPEER, 0, 1),
        ORLIX_RETURN(Trap),
        ORLIX_RETURN(Allow),
    };
    const struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]),
                                      const_cast<struct sock_filter*>(program)};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestName);
    if (!RefuseProcessesAndPseudoTerminals())
        std::fprintf(stderr, "unit test guard not installed (%s): processes are not refused\n", std::strerror(errno));
    return RUN_ALL_TESTS();
}
