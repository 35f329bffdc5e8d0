/* Forked children for benchmarks of calls that change the whole process. */
#ifndef BENCHMARKS_SUPPORT_CHILD_H
#define BENCHMARKS_SUPPORT_CHILD_H

#include <functional>
#include <new>
#include <type_traits>

#include <stdlib.h>
#include <sys/mman.h>

namespace bench {

/* Runs body in a forked child with its standard streams on /dev/null;
 * body's result is the child's exit status. Returns the raw wait status,
 * -1 when the child could not be started. */
int run_in_child(const std::function<int()> &body);

/* A value the child leaves for the parent, in anonymous shared memory. */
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

/* Installs a seccomp filter that costs the same either way: with refuse,
 * close_range fails with ENOSYS as on a kernel that lacks it; without, every
 * call goes through. */
bool filter_close_range(bool refuse);

/* Mounts an empty tmpfs over /proc in a private mount namespace of this
 * process, as a chroot without /proc has it; needs root. */
bool hide_proc();

}

#endif
