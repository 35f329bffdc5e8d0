// SPDX-License-Identifier: MIT
/*
 * init: the first process of a booted test kernel. It reports what the boot
 * loader handed over, then powers the machine off:
 *
 *   init: cmdline: TEXT                   /proc/cmdline without its newline
 *   init: file PATH size N fnv1a64 HASH   every regular file of the initrd
 *   CONTENTS                              ... small text files only
 *   init: end PATH
 *   init: initrd-start 0xADDR             /chosen of /proc/device-tree,
 *                                         "(4 bytes)" after a one-cell value
 *   init: initrd-end 0xADDR
 *   init: acpi yes|no                     whether the kernel took the
 *                                         hardware from ACPI tables
 *   init: efivar NAME attrs 0xA utf16 "S"...   each variable of the boot
 *   init: efivar NAME attrs 0xA hex HEX        loader's vendor GUID, when
 *                                         the initrd holds /efivarfs.ko
 *   init: oneshot ID written|failed       init.oneshot=ID on the command
 *                                         line: LoaderEntryOneShot set
 *   init: default ID written|failed       init.default=ID: LoaderEntryDefault
 *   init: power off                       or "init: reboot" for
 *                                         init.then=reboot
 *
 * A static aarch64 program on raw system calls: nothing of a C library is in
 * the initrd, so nothing but the kernel stands between it and the console.
 */

typedef unsigned long u64;
typedef long s64;

namespace {

enum : long {
	SYS_MKDIRAT = 34,
	SYS_MOUNT = 40,
	SYS_OPENAT = 56,
	SYS_CLOSE = 57,
	SYS_GETDENTS64 = 61,
	SYS_READ = 63,
	SYS_WRITE = 64,
	SYS_EXIT = 93,
	SYS_REBOOT = 142,
	SYS_FINIT_MODULE = 273,
};

constexpr long AT_FDCWD = -100;
constexpr long O_RDONLY = 0;
constexpr long O_WRONLY = 1;
constexpr long O_CREAT = 0100;
constexpr long O_DIRECTORY = 040000;
constexpr long EBADF = 9;
constexpr unsigned char DT_DIR = 4;
constexpr unsigned char DT_REG = 8;

/* Files larger than this are reported by size and hash alone. */
constexpr u64 SHOW_MAX = 4096;

s64 sys6(long nr, long a, long b, long c, long d, long e)
{
	register long x8 asm("x8") = nr;
	register long x0 asm("x0") = a;
	register long x1 asm("x1") = b;
	register long x2 asm("x2") = c;
	register long x3 asm("x3") = d;
	register long x4 asm("x4") = e;
	asm volatile("svc #0"
		     : "+r"(x0)
		     : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4)
		     : "memory", "cc");
	return x0;
}

s64 sys3(long nr, long a, long b, long c)
{
	return sys6(nr, a, b, c, 0, 0);
}

long str_len(const char *s)
{
	long n = 0;

	while (s[n])
		n++;
	return n;
}

int console = 1;

void out(const char *buf, long len)
{
	while (len > 0) {
		s64 n = sys3(SYS_WRITE, console, (long)buf, len);
		if (n <= 0)
			return;
		buf += n;
		len -= n;
	}
}

void puts_(const char *s)
{
	out(s, str_len(s));
}

void put_hex(u64 v)
{
	char buf[19];
	int i = 18;

	buf[i] = 0;
	do {
		buf[--i] = "0123456789abcdef"[v & 15];
		v >>= 4;
	} while (v);
	buf[--i] = 'x';
	buf[--i] = '0';
	puts_(buf + i);
}

void put_dec(u64 v)
{
	char buf[21];
	int i = 20;

	buf[i] = 0;
	do {
		buf[--i] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	puts_(buf + i);
}

/*
 * The kernel opens /dev/console for init from its built-in initramfs; should
 * that be missing, devtmpfs provides one.
 */
void console_ensure(void)
{
	if (sys3(SYS_WRITE, 1, 0, 0) != -EBADF)
		return;
	sys3(SYS_MKDIRAT, AT_FDCWD, (long)"/dev", 0755);
	sys6(SYS_MOUNT, (long)"devtmpfs", (long)"/dev", (long)"devtmpfs", 0, 0);
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/dev/console", O_WRONLY);
	if (fd >= 0)
		console = (int)fd;
}

char file_buf[SHOW_MAX];

bool is_text(const char *p, u64 n)
{
	for (u64 i = 0; i < n; i++) {
		unsigned char c = (unsigned char)p[i];
		if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
			return false;
	}
	return true;
}

/* Reads the whole file for its hash; shows it when it is small text. */
void file_report(const char *path)
{
	static char chunk[65536];
	u64 hash = 0xcbf29ce484222325ul, size = 0;
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)path, O_RDONLY);
	s64 n;

	if (fd < 0) {
		puts_("init: cannot open ");
		puts_(path);
		puts_("\n");
		return;
	}
	while ((n = sys3(SYS_READ, fd, (long)chunk, sizeof chunk)) > 0) {
		for (s64 i = 0; i < n; i++) {
			if (size + i < SHOW_MAX)
				file_buf[size + i] = chunk[i];
			hash = (hash ^ (unsigned char)chunk[i]) * 0x100000001b3ul;
		}
		size += n;
	}
	sys3(SYS_CLOSE, fd, 0, 0);
	puts_("init: file ");
	puts_(path);
	puts_(" size ");
	put_dec(size);
	puts_(" fnv1a64 ");
	put_hex(hash);
	puts_("\n");
	if (n == 0 && size <= SHOW_MAX && is_text(file_buf, size)) {
		out(file_buf, (long)size);
		if (size && file_buf[size - 1] != '\n')
			puts_("\n");
	}
	puts_("init: end ");
	puts_(path);
	puts_("\n");
}

struct linux_dirent64 {
	u64 d_ino;
	s64 d_off;
	unsigned short d_reclen;
	unsigned char d_type;
	char d_name[];
};

bool skipped(const char *path)
{
	static const char *const mounts[] = { "/proc", "/dev", "/sys" };

	for (const char *m : mounts) {
		const char *a = path, *b = m;
		while (*b && *a == *b)
			a++, b++;
		if (!*a && !*b)
			return true;
	}
	return false;
}

/* Depth-first over the initrd's tree; PATH has room for 4096 bytes. */
void tree_report(char *path, long len)
{
	char dents[1024];
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)(len ? path : "/"), O_RDONLY | O_DIRECTORY);
	s64 n;

	if (fd < 0)
		return;
	while ((n = sys3(SYS_GETDENTS64, fd, (long)dents, sizeof dents)) > 0) {
		for (s64 off = 0; off < n;) {
			auto *d = (linux_dirent64 *)(dents + off);
			off += d->d_reclen;
			const char *name = d->d_name;
			if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
				continue;
			long nlen = str_len(name);
			if (len + 1 + nlen >= 4096)
				continue;
			path[len] = '/';
			for (long i = 0; i <= nlen; i++)
				path[len + 1 + i] = name[i];
			if (skipped(path))
				continue;
			if (d->d_type == DT_DIR)
				tree_report(path, len + 1 + nlen);
			else if (d->d_type == DT_REG)
				file_report(path);
		}
	}
	path[len] = 0;
	sys3(SYS_CLOSE, fd, 0, 0);
}

void cmdline_report(void)
{
	static char buf[4096];
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/proc/cmdline", O_RDONLY);
	s64 n = fd < 0 ? -1 : sys3(SYS_READ, fd, (long)buf, sizeof buf);

	if (n < 0) {
		puts_("init: cannot read /proc/cmdline\n");
		return;
	}
	sys3(SYS_CLOSE, fd, 0, 0);
	if (n > 0 && buf[n - 1] == '\n')
		n--;
	puts_("init: cmdline: ");
	out(buf, n);
	puts_("\n");
}

/* Device-tree values are big-endian cells: one or two for an address. */
void chosen_report(const char *prop)
{
	static char path[96] = "/proc/device-tree/chosen/";
	unsigned char v[9];
	long base = str_len("/proc/device-tree/chosen/");
	long plen = str_len(prop);
	s64 fd, n;
	u64 value = 0;

	for (long i = 0; i <= plen; i++)
		path[base + i] = prop[i];
	fd = sys3(SYS_OPENAT, AT_FDCWD, (long)path, O_RDONLY);
	n = fd < 0 ? -1 : sys3(SYS_READ, fd, (long)v, sizeof v);
	if (fd >= 0)
		sys3(SYS_CLOSE, fd, 0, 0);
	puts_("init: ");
	puts_(prop + str_len("linux,"));
	if (n != 8 && n != 4) {
		puts_(" absent\n");
		return;
	}
	for (int i = 0; i < n; i++)
		value = value << 8 | v[i];
	puts_(" ");
	put_hex(value);
	puts_(n == 4 ? " (4 bytes)\n" : "\n");
}

/* The kernel publishes /sys/firmware/acpi only when it runs on ACPI; it
 * then unflattens no device tree, and /proc/device-tree is not there. */
void acpi_report(void)
{
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/sys/firmware/acpi/tables", O_RDONLY | O_DIRECTORY);

	if (fd >= 0)
		sys3(SYS_CLOSE, fd, 0, 0);
	puts_(fd >= 0 ? "init: acpi yes\n" : "init: acpi no\n");
}

void fs_mount(const char *type, const char *dir)
{
	sys3(SYS_MKDIRAT, AT_FDCWD, (long)dir, 0555);
	if (sys6(SYS_MOUNT, (long)type, (long)dir, (long)type, 0, 0) != 0) {
		puts_("init: cannot mount ");
		puts_(dir);
		puts_("\n");
	}
}

/* Late kernel messages would land inside the report's lines; only
 * emergencies, the power-off line among them, still reach the console. */
void kernel_quiet(void)
{
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/proc/sys/kernel/printk", O_WRONLY);

	if (fd < 0)
		return;
	sys3(SYS_WRITE, fd, (long)"1", 1);
	sys3(SYS_CLOSE, fd, 0, 0);
}

bool starts_with(const char *s, const char *prefix)
{
	while (*prefix && *s == *prefix)
		s++, prefix++;
	return !*prefix;
}

/* The value of KEY= among the words of /proc/cmdline, copied into out
 * (room for 256 bytes), or false. */
bool cmdline_value(const char *key, char *out)
{
	static char buf[4096];
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/proc/cmdline", O_RDONLY);
	s64 n = fd < 0 ? -1 : sys3(SYS_READ, fd, (long)buf, sizeof buf - 1);

	if (fd >= 0)
		sys3(SYS_CLOSE, fd, 0, 0);
	if (n <= 0)
		return false;
	buf[n] = 0;
	for (char *w = buf; *w;) {
		while (*w == ' ' || *w == '\n')
			w++;
		char *end = w;
		while (*end && *end != ' ' && *end != '\n')
			end++;
		if (starts_with(w, key) && w[str_len(key)] == '=') {
			long i = 0;
			for (char *v = w + str_len(key) + 1; v < end && i < 255; v++)
				out[i++] = *v;
			out[i] = 0;
			return true;
		}
		w = end;
	}
	return false;
}

#define LOADER_GUID "4a67b082-0a4c-41cf-b6c7-440b29bb8c4f"
const char efivars_dir[] = "/sys/firmware/efi/efivars";

/* efivarfs is a module of the stock kernel; a test that wants the
 * variables puts it into the initrd. */
bool efivarfs_mount(void)
{
	s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)"/efivarfs.ko", O_RDONLY);

	if (fd < 0)
		return false;
	s64 loaded = sys3(SYS_FINIT_MODULE, fd, (long)"", 0);
	sys3(SYS_CLOSE, fd, 0, 0);
	if (loaded != 0 && loaded != -17 /* EEXIST */) {
		puts_("init: cannot load efivarfs.ko\n");
		return false;
	}
	if (sys6(SYS_MOUNT, (long)"efivarfs", (long)efivars_dir, (long)"efivarfs", 0, 0) != 0) {
		puts_("init: cannot mount efivarfs\n");
		return false;
	}
	return true;
}

/* A value that is UTF-16 of printable ASCII and NULs is shown as its
 * NUL-terminated strings, anything else in hex. */
void efivar_value(const unsigned char *v, s64 n)
{
	bool text = n >= 2 && n % 2 == 0 && v[n - 2] == 0 && v[n - 1] == 0;

	for (s64 i = 0; text && i < n; i += 2)
		text = v[i + 1] == 0 && (v[i] == 0 || (v[i] >= 0x20 && v[i] < 0x7f && v[i] != '"'));
	if (text) {
		puts_(" utf16");
		for (s64 i = 0; i < n; i += 2) {
			if (i == 0 || v[i - 2] == 0)
				puts_(" \"");
			if (v[i])
				out((const char *)v + i, 1);
			else
				puts_("\"");
		}
		puts_("\n");
		return;
	}
	puts_(" hex ");
	for (s64 i = 0; i < n; i++) {
		char two[2] = { "0123456789abcdef"[v[i] >> 4], "0123456789abcdef"[v[i] & 15] };
		out(two, 2);
	}
	puts_("\n");
}

void efivars_report(void)
{
	static char path[512];
	static unsigned char value[4096 + 4];
	char dents[2048];
	s64 dir = sys3(SYS_OPENAT, AT_FDCWD, (long)efivars_dir, O_RDONLY | O_DIRECTORY);
	s64 n;

	if (dir < 0)
		return;
	while ((n = sys3(SYS_GETDENTS64, dir, (long)dents, sizeof dents)) > 0) {
		for (s64 off = 0; off < n;) {
			auto *d = (linux_dirent64 *)(dents + off);
			off += d->d_reclen;
			long len = str_len(d->d_name), base = str_len(efivars_dir);
			long guid = str_len(LOADER_GUID);
			if (len <= guid + 1 || !starts_with(d->d_name + len - guid, LOADER_GUID) ||
			    base + 1 + len >= (long)sizeof path)
				continue;
			for (long i = 0; i < base; i++)
				path[i] = efivars_dir[i];
			path[base] = '/';
			for (long i = 0; i <= len; i++)
				path[base + 1 + i] = d->d_name[i];
			s64 fd = sys3(SYS_OPENAT, AT_FDCWD, (long)path, O_RDONLY);
			s64 got = fd < 0 ? -1 : sys3(SYS_READ, fd, (long)value, sizeof value);
			if (fd >= 0)
				sys3(SYS_CLOSE, fd, 0, 0);
			puts_("init: efivar ");
			out(d->d_name, len - guid - 1);
			if (got < 4) {
				puts_(" unreadable\n");
				continue;
			}
			puts_(" attrs ");
			put_hex((u64)value[0] | (u64)value[1] << 8 | (u64)value[2] << 16 |
				(u64)value[3] << 24);
			efivar_value(value + 4, got - 4);
		}
	}
	sys3(SYS_CLOSE, dir, 0, 0);
}

/* As bootctl set-oneshot and set-default do: non-volatile, boot-service
 * and runtime access, the id in UTF-16 with its NUL, attributes and value
 * in one write. */
void entry_variable_write(const char *path, const char *what, const char *id)
{
	static unsigned char record[4 + 2 * 257];
	long len = str_len(id), size = 4 + 2 * (len + 1);
	s64 fd, written;

	for (long i = 0; i < size; i++)
		record[i] = 0;
	record[0] = 7;
	for (long i = 0; i < len; i++)
		record[4 + 2 * i] = (unsigned char)id[i];
	fd = sys6(SYS_OPENAT, AT_FDCWD, (long)path, O_WRONLY | O_CREAT, 0644, 0);
	written = fd < 0 ? -1 : sys3(SYS_WRITE, fd, (long)record, size);
	if (fd >= 0)
		sys3(SYS_CLOSE, fd, 0, 0);
	puts_("init: ");
	puts_(what);
	puts_(" ");
	puts_(id);
	puts_(written == size ? " written\n" : " failed\n");
}

void efivars_run(void)
{
	char id[256];

	if (!efivarfs_mount())
		return;
	efivars_report();
	if (cmdline_value("init.oneshot", id))
		entry_variable_write("/sys/firmware/efi/efivars/LoaderEntryOneShot-" LOADER_GUID, "oneshot", id);
	if (cmdline_value("init.default", id))
		entry_variable_write("/sys/firmware/efi/efivars/LoaderEntryDefault-" LOADER_GUID, "default", id);
}

[[noreturn]] void power_off(void)
{
	char then[256];
	bool reboot = cmdline_value("init.then", then) && starts_with(then, "reboot") && !then[6];

	puts_(reboot ? "init: reboot\n" : "init: power off\n");
	/* LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, then LINUX_REBOOT_CMD_RESTART
	 * or LINUX_REBOOT_CMD_POWER_OFF */
	sys6(SYS_REBOOT, 0xfee1dead, 672274793, reboot ? 0x01234567 : 0x4321fedc, 0, 0);
	puts_(reboot ? "init: reboot failed\n" : "init: power off failed\n");
	for (;;)
		sys3(SYS_EXIT, 1, 0, 0);
}

} // namespace

extern "C" [[noreturn]] void _start(void)
{
	static char path[4096];

	console_ensure();
	/* /proc/device-tree links into sysfs. */
	fs_mount("proc", "/proc");
	fs_mount("sysfs", "/sys");
	kernel_quiet();
	cmdline_report();
	tree_report(path, 0);
	chosen_report("linux,initrd-start");
	chosen_report("linux,initrd-end");
	acpi_report();
	efivars_run();
	power_off();
}
