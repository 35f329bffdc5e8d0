/* Children forked to run calls that change the whole process, shared by the
 * lanwake tests and the benchmarks: neither may link the other's code. */
#ifndef TOOLS_PROCESS_PROCESS_H
#define TOOLS_PROCESS_PROCESS_H

#include <functional>
#include <new>
#include <type_traits>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace process {

/* Forks a child that runs body and exits with body's result;
 * stdio is flushed first so the child can't write our pending output a
 * second time. The child's pid, -1 when it could not be started. */
pid_t start_child(const std::function<int()> &body);

/* The raw wait status of child pid, -1 when it can't be waited for. */
int wait_for(pid_t pid);

/* A value a child leaves for its parent: anonymous shared memory survives
 * the child closing all its descriptors. */
template <typename T> class shared {
	static_assert(std::is_trivially_copyable_v<T>);

public:
	shared()
	{
		void *page = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE,
				  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		if (page == MAP_FAILED)
			abort();
		value = new (page) T{};
	}
	~shared() { munmap(value, sizeof(T)); }
	shared(const shared &) = delete;
	shared &operator=(const shared &) = delete;
	T *operator->() { return value; }
	T &operator*() { return *value; }

private:
	T *value;
};

/* A seccomp filter of identical cost either way: with refuse, close_range
 * fails with ENOSYS as on a kernel without it; without, every call goes
 * through. */
bool filter_close_range(bool refuse);

/* Mounts an empty tmpfs over /proc in a private mount namespace of this
 * process, as in a chroot without it; needs root. False (after saying why
 * on standard error) if refused. */
bool hide_proc();

} // namespace process

#endif
