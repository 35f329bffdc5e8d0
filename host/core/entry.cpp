// SPDX-License-Identifier: MIT
/* Boot entry files: names and counters, the text's keys, the order. */
#include "host/core/entry.h"
#include "host/core/internal.h"
#include "host/unicode.h"

namespace {

bool digit(char c)
{
	return c >= '0' && c <= '9';
}

bool letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Folds ASCII letters only. Bytes of multi-byte UTF-8 characters pass through unchanged, so
// lowering a name cannot break its encoding.
char lower(char c)
{
	return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool blank(char c)
{
	return c == ' ' || c == '\t';
}

/* White space as the kernel's command-line parser knows it. */
bool kernel_space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

/* Drops the byte at at, the n bytes after it moved down. */
void drop_byte(char *at, size_t n)
{
	for (size_t i = 0; i < n; i++)
		at[i] = at[i + 1];
}

bool same_ignoring_case(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (lower(a[i]) != lower(b[i]))
			return false;
	return true;
}

bool streq_ignoring_case(const char *a, const char *b)
{
	size_t n = strlen(a);
	return n == strlen(b) && same_ignoring_case(a, b, n);
}

/* Digits at p up to end; how many, with their value while they fit. */
unsigned read_number(const char *p, const char *end, uint64_t *value)
{
	unsigned n = 0;
	*value = 0;
	// Digits past the 19th are counted but left out of the value: 19 nines still fit in 64 bits,
	// while 20 digits may not. A caller that needs the value must therefore reject a count above
	// 19, as core_entry_name_parse does.
	while (p + n < end && digit(p[n])) {
		if (n < 19)
			*value = *value * 10 + uint64_t(p[n] - '0');
		n++;
	}
	return n;
}

bool utf8_valid(const uint8_t *s, size_t n)
{
	for (size_t i = 0; i < n;) {
		uint32_t c;
		i += utf8_decode(s + i, n - i, &c);
		if (c == UNICODE_INVALID)
			return false;
	}
	return true;
}

/* A path of the volume: no ".." component, no backslash that a firmware
 * would take for a separator. */
bool inside_volume(const char *path)
{
	const char *part = path;
	// The loop also runs on the final NUL, so the last component is tested like the others. Only a
	// component of exactly two dots fails: "/a/../b" is refused, "/a..b" and "/..." pass.
	for (const char *p = path;; p++) {
		if (*p == '\\')
			return false;
		if (*p == '/' || !*p) {
			if (p - part == 2 && part[0] == '.' && part[1] == '.')
				return false;
			if (!*p)
				return true;
			part = p + 1;
		}
	}
}

// Formats the reason into the entry's problem, cut to the size of that array, and returns
// ERR_BAD_IMAGE so that callers can return the call itself. Where another code is due, the caller
// uses the comma operator to keep the message and replace the code.
int refuse(core_entry *e, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int refuse(core_entry *e, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(e->problem, sizeof(e->problem), fmt, args);
	va_end(args);
	return ERR_BAD_IMAGE;
}

/* One line's key and value, cut in place; false for a blank or comment line. */
bool next_line(char **at, char *end, char **key, char **value)
{
	// The position moves past the newline before anything is trimmed, so a skipped line still
	// makes progress. A last line without a newline has its NUL written at end, so the buffer must
	// own one byte beyond the text. "title  My OS \r\n" gives the key "title" and the value "My
	// OS"; a key alone gives an empty value.
	char *line = *at, *stop = line;
	while (stop < end && *stop != '\n')
		stop++;
	*at = stop < end ? stop + 1 : end;
	while (stop > line && (blank(stop[-1]) || stop[-1] == '\r'))
		stop--;
	while (line < stop && blank(*line))
		line++;
	if (line == stop || *line == '#')
		return false;
	*key = line;
	while (line < stop && !blank(*line))
		line++;
	char *key_end = line;
	while (line < stop && blank(*line))
		line++;
	*value = line;
	*key_end = '\0';
	*stop = '\0';
	return true;
}

/* The keys of one value each: a later line replaces an earlier one. */
const struct {
	const char *name;
	const char *core_entry::*member;
} single_keys[] = {
	{"title", &core_entry::title},
	{"version", &core_entry::version},
	{"machine-id", &core_entry::machine_id},
	{"sort-key", &core_entry::sort_key},
	{"architecture", &core_entry::architecture},
	{"linux", &core_entry::linux},
	{"devicetree", &core_entry::devicetree},
};

/* Keys of entries that this loader cannot boot as they mean. */
const char *const unsupported[] = {"efi", "uki", "uki-url", "devicetree-overlay", "extra", "profile"};

// Walks both strings in step and returns -1, 0 or 1 for a older than, equal to or newer than b.
// Each round skips bytes outside the accepted set, then settles '~', the end of a string,
// separators, and finally one run of digits or letters. The bounds are explicit, so neither string
// needs a NUL.
int version_compare(const char *a, const char *a_end, const char *b, const char *b_end)
{
	auto valid = [](char c) { return digit(c) || letter(c) || c == '-' || c == '.' || c == '~' || c == '^'; };
	for (;;) {
		while (a < a_end && !valid(*a))
			a++;
		while (b < b_end && !valid(*b))
			b++;
		char ca = a < a_end ? *a : '\0', cb = b < b_end ? *b : '\0';
		// A '~' sorts before everything, even the end of the string, so this has to come before
		// the end check: "1~rc1" is older than "1".
		if (ca == '~' || cb == '~') {
			if (ca != '~')
				return 1;
			if (cb != '~')
				return -1;
			/* On to the end check at once: "1~" is older than "1~_". */
			a++, b++;
			ca = a < a_end ? *a : '\0', cb = b < b_end ? *b : '\0';
		}
		// With one string used up, the one that has something left is newer: "1.2" is newer than
		// "1". Two strings that end together are equal.
		if (!ca || !cb)
			return (ca != '\0') - (cb != '\0');
		/* Each separator in turn, the next one looked at right after
		 * the one before was passed over, without starting again, as
		 * systemd-analyze compare-versions passes them: "1-" is newer
		 * than "1-.", while "1" is older than "1.". */
		static const char separators[] = {'-', '^', '.'};
		for (char separator : separators) {
			ca = a < a_end ? *a : '\0', cb = b < b_end ? *b : '\0';
			if (ca != separator && cb != separator)
				continue;
			// The side without the separator is the newer one. In "1-2" against "1.2" the '-' is
			// looked at first and only the first string has it, so "1-2" is older.
			if (ca != separator)
				return 1;
			if (cb != separator)
				return -1;
			a++, b++;
		}
		ca = a < a_end ? *a : '\0', cb = b < b_end ? *b : '\0';
		if (digit(ca) || digit(cb)) {
			/* A number is newer than letters, as systemd-analyze
			 * compare-versions orders them: "0" after "rc". */
			if (digit(ca) != digit(cb))
				return digit(ca) ? 1 : -1;
			// Numbers are compared as text, so their length cannot overflow anything. Without
			// leading zeros the longer run is the larger number ("10" beats "9"), and runs of
			// equal length compare byte by byte. "007" equals "7".
			while (a < a_end && *a == '0')
				a++;
			while (b < b_end && *b == '0')
				b++;
			const char *da = a, *db = b;
			while (a < a_end && digit(*a))
				a++;
			while (b < b_end && digit(*b))
				b++;
			if (a - da != b - db)
				return a - da < b - db ? -1 : 1;
			int c = memcmp(da, db, size_t(a - da));
			if (c)
				return c < 0 ? -1 : 1;
			continue;
		}
		while (a < a_end && b < b_end && letter(*a) && letter(*b)) {
			if (*a != *b)
				return *a < *b ? -1 : 1;
			a++, b++;
		}
		// After an equal common part the longer run of letters is newer: "rca" comes after "rc".
		// If neither goes on, the next round handles what follows.
		bool more_a = a < a_end && letter(*a), more_b = b < b_end && letter(*b);
		if (more_a != more_b)
			return more_a ? 1 : -1;
	}
}

/* strcmp's order, an unset or empty string first. */
int text_compare(const char *a, const char *b)
{
	bool has_a = a && *a, has_b = b && *b;
	if (!has_a || !has_b)
		return has_a - has_b;
	while (*a && *a == *b)
		a++, b++;
	return (unsigned char)*a < (unsigned char)*b ? -1 : (unsigned char)*a > (unsigned char)*b;
}

}

bool core_entry_conf_name(const char *file)
{
	size_t n = strlen(file);
	return n >= 5 && same_ignoring_case(file + n - 5, ".conf", 5);
}

// Splits a file name into its id and optional boot counter: "Linux+3-1.conf" gives the id
// "linux.conf", left 3 and done 1. The id is allocated and belongs to name until
// core_entry_name_free; on failure it is null and *problem holds the reason.
int core_entry_name_parse(const char *file, core_entry_name *name, const char **problem)
{
	*name = core_entry_name{};
	size_t n = strlen(file);
	if (!core_entry_conf_name(file)) {
		*problem = "not a .conf file";
		return ERR_BAD_ARGUMENT;
	}
	const char *stem_end = file + n - 5;
	const char *plus = nullptr;
	// The search runs backwards, so only the last '+' can start a counter: "a+1+2.conf" has the
	// stem "a+1" and left 2.
	for (const char *p = stem_end; p > file; p--)
		if (p[-1] == '+') {
			plus = p - 1;
			break;
		}
	if (plus) {
		uint64_t left = 0, done = 0;
		const char *p = plus + 1;
		unsigned left_digits = read_number(p, stem_end, &left), done_digits = 0;
		p += left_digits;
		bool counter = left_digits > 0;
		if (counter && p < stem_end && *p == '-') {
			done_digits = read_number(p + 1, stem_end, &done);
			p += 1 + done_digits;
			counter = done_digits > 0;
		}
		// The counter has to reach exactly to the extension. Names such as "a+3x.conf" or
		// "a+3-.conf" are no error: they are uncounted, and the '+' part stays in the id. The
		// range is checked only once the whole shape fits.
		if (counter && p == stem_end) {
			if (left_digits > 19 || done_digits > 19) {
				*problem = "boot counter out of range";
				return ERR_BAD_ARGUMENT;
			}
			name->counted = true;
			name->left = left;
			name->done = done;
			name->left_digits = left_digits;
			name->done_digits = done_digits;
			name->stem_length = size_t(plus - file);
		}
	}
	size_t id_length = name->counted ? name->stem_length + 5 : n;
	name->id = static_cast<char *>(port_alloc(id_length + 1));
	if (!name->id) {
		*problem = "out of memory";
		return ERR_OUT_OF_MEMORY;
	}
	// The extension is written afresh in lower case, so "A.CONF" and "a.conf" share one id. The 6
	// bytes copied include the NUL.
	size_t stem = id_length - 5;
	for (size_t i = 0; i < stem; i++)
		name->id[i] = lower(file[i]);
	memcpy(name->id + stem, ".conf", 6);
	return 0;
}

void core_entry_name_free(core_entry_name *name)
{
	port_free(name->id);
	name->id = nullptr;
}

// Builds the file name for the next boot attempt, one fewer left and one more done: "a+3.conf"
// becomes "a+2-1.conf". Returns null when there is no counter or no attempt is left.
char *core_entry_counted_name(const char *file, const core_entry_name *name)
{
	if (!name->counted || name->left == 0)
		return nullptr;
	uint64_t done = name->done;
	unsigned done_digits = name->done_digits ? name->done_digits : 1;
	uint64_t largest = 0;
	// The done count stops at the largest number its digits can hold, so a one-digit 9 stays 9 and
	// the field keeps its width. Parsing allows at most 19 digits, which keeps largest within 64
	// bits.
	for (unsigned i = 0; i < done_digits && i < 19; i++)
		largest = largest * 10 + 9;
	if (done < largest)
		done++;
	size_t n = strlen(file);
	// Zero padding keeps the widths of the old name: "+10-01" becomes "+09-02". The extension is
	// copied as the file spells it.
	char *out = core_format("%.*s+%0*llu-%0*llu%s", int(name->stem_length), file, int(name->left_digits),
				(unsigned long long)(name->left - 1), int(done_digits), (unsigned long long)done,
				file + n - 5);
	return out;
}

// Fills the entry with pointers into one block that e->text owns. The old contents are
// overwritten, not freed, so an entry in use needs core_entry_free first. A refusal can come after
// the block was allocated, so core_entry_free is due after a failure too, once problem has been
// read.
int core_entry_parse(core_entry *e, const char *text, size_t length)
{
	*e = core_entry{};
	/* A byte order mark that an editor put first would hide the first key. */
	if (length >= 3 && memcmp(text, "\xef\xbb\xbf", 3) == 0)
		text += 3, length -= 3;
	// The values become C strings, so an embedded NUL would silently hide the rest of its line.
	for (size_t i = 0; i < length; i++)
		if (!text[i])
			return refuse(e, "holds a NUL byte");
	if (!utf8_valid(reinterpret_cast<const uint8_t *>(text), length))
		return refuse(e, "not UTF-8");
	/* Counted first, so that the text, the options and the initrds' list
	 * are one block: the text, then the options, then the list. */
	unsigned initrds = 0;
	// This count is an upper bound: a title containing the word "initrd" is counted too, which
	// only leaves list slots unused. Asking for more than 6 remaining bytes keeps memcmp inside
	// the text and loses no usable line, since an initrd key needs a value.
	for (const char *p = text; p < text + length; p++)
		if ((p == text || p[-1] == '\n' || blank(p[-1])) && size_t(text + length - p) > 6 &&
		    memcmp(p, "initrd", 6) == 0)
			initrds++;
	// Text and options get length + 1 bytes each, rounded up to a pointer's alignment. With 8-byte
	// pointers, a length of 100 gives 202, rounded to 208. The joined options fit because each
	// value and its joining space are shorter than the line they came from.
	size_t list_at = (2 * (length + 1) + alignof(char *) - 1) / alignof(char *) * alignof(char *);
	e->text = static_cast<char *>(port_alloc(list_at + initrds * sizeof(char *)));
	if (!e->text)
		return refuse(e, "out of memory"), ERR_OUT_OF_MEMORY;
	memcpy(e->text, text, length);
	e->text[length] = '\0';
	e->options = e->text + length + 1;
	e->options[0] = '\0';
	if (initrds)
		e->initrds = reinterpret_cast<const char **>(e->text + list_at);
	char *end = e->text + length;

	size_t options_length = 0;
	unsigned number = 0;
	for (char *at = e->text; at < end;) {
		char *key, *value;
		number++;
		if (!next_line(&at, end, &key, &value))
			continue;
		for (const char *name : unsupported)
			if (core_streq(key, name))
				return refuse(e, "line %u: key '%s' is not supported", number, key);
		bool path = core_streq(key, "linux") || core_streq(key, "initrd") || core_streq(key, "devicetree");
		if (path && !*value)
			return refuse(e, "line %u: %s without a file", number, key);
		if (path && !inside_volume(value))
			return refuse(e, "line %u: %s '%s' is outside the volume", number, key, value);
		for (const char *p = value; path && *p; p++)
			if ((unsigned char)*p < 0x20 || *p == 0x7f)
				return refuse(e, "line %u: %s with a control character", number, key);
		const char *core_entry::*single = nullptr;
		for (const auto &k : single_keys)
			if (core_streq(key, k.name))
				single = k.member;
		if (single)
			e->*single = value;
		else if (core_streq(key, "initrd") && e->initrd_count < initrds)
			e->initrds[e->initrd_count++] = value;
		else if (core_streq(key, "options") && *value) {
			// Several options lines add up, joined by single spaces, unlike the keys in
			// single_keys. Keys that match nothing here are ignored.
			size_t n = strlen(value);
			if (options_length)
				e->options[options_length++] = ' ';
			memcpy(e->options + options_length, value, n + 1);
			options_length += n;
		}
	}
	// An entry without the key is accepted; one that has it must say aa64, in either case.
	if (e->architecture && !streq_ignoring_case(e->architecture, "aa64"))
		return refuse(e, "for architecture '%s'", e->architecture);
	if (!e->linux)
		return refuse(e, "no linux key");
	char **words;
	unsigned count;
	const char *bad;
	// A trial split: the words are freed at once, and only the verdict on the options counts. On
	// refusal bad points into e->options, so it is still valid for the message, which shows at
	// most 60 bytes of the word.
	int result = core_kernel_words(e->options, &words, &count, &bad);
	if (result == ERR_BAD_ARGUMENT) {
		size_t n = 0;
		while (bad[n] && !kernel_space(bad[n]))
			n++;
		return refuse(e, "option '%.*s' cannot reach the kernel as written", int(n < 60 ? n : 60), bad);
	}
	if (result)
		return refuse(e, "out of memory"), result;
	port_free(words);
	return 0;
}

void core_entry_free(core_entry *e)
{
	port_free(e->text);
	*e = core_entry{};
}

int core_version_compare_n(const char *a, size_t a_length, const char *b, size_t b_length)
{
	return version_compare(a, a + a_length, b, b + b_length);
}

int core_version_compare(const char *a, const char *b)
{
	if (!a)
		a = "";
	if (!b)
		b = "";
	return version_compare(a, a + strlen(a), b, b + strlen(b));
}

// Gives a negative result when a is listed before b. Bad entries go last, and entries with a sort
// key come before those without. Between two keyed entries the sort key, the machine id and then
// the version decide.
int core_entry_order(const core_entry_key *a, const core_entry_key *b)
{
	if (a->bad != b->bad)
		return a->bad ? 1 : -1;
	bool keyed_a = a->sort_key && *a->sort_key, keyed_b = b->sort_key && *b->sort_key;
	if (keyed_a && keyed_b) {
		int c = text_compare(a->sort_key, b->sort_key);
		if (!c)
			c = text_compare(a->machine_id, b->machine_id);
		if (!c)
			c = -core_version_compare(a->version, b->version);
		if (c)
			return c;
	} else if (keyed_a != keyed_b) {
		return keyed_a ? -1 : 1;
	}
	// The negated results put the newer version first, here and above. The file name breaks the
	// tie between files with the same id, such as "a+3.conf" and "a+2-1.conf".
	int c = -version_compare(a->id, a->id + a->id_length, b->id, b->id + b->id_length);
	return c ? c : text_compare(a->file, b->file);
}

// Splits the options into words at white space outside quotes and removes the quotes that the
// kernel would remove. The list, ended by a null pointer, and its strings are one block, which the
// caller releases with a single port_free. On failure *words stays null; *bad is set only with
// ERR_BAD_ARGUMENT.
int core_kernel_words(const char *options, char ***words, unsigned *count, const char **bad)
{
	*words = nullptr;
	*count = 0;
	unsigned n = 0;
	size_t length = strlen(options);
	for (const char *p = options; *p;) {
		while (kernel_space(*p))
			p++;
		if (!*p)
			break;
		n++;
		for (bool quoted = false; *p && (quoted || !kernel_space(*p)); p++)
			if (*p == '"')
				quoted = !quoted;
	}
	// The first pass counted the words, so n bounds the list. For the strings length + 1 bytes
	// suffice, as each word's NUL takes the place of the space or NUL that ended it in options.
	auto **list = static_cast<char **>(port_alloc((n + 1) * sizeof(char *) + length + 1));
	if (!list)
		return ERR_OUT_OF_MEMORY;
	char *out = reinterpret_cast<char *>(list + n + 1);
	unsigned k = 0;
	for (const char *p = options; *p;) {
		while (kernel_space(*p))
			p++;
		if (!*p)
			break;
		const char *start = p;
		for (bool quoted = false; *p && (quoted || !kernel_space(*p)); p++)
			if (*p == '"')
				quoted = !quoted;
		char *w = out;
		size_t wn = size_t(p - start);
		memcpy(w, start, wn);
		w[wn] = '\0';
		out += wn + 1;
		/* The quotes the kernel drops: a parameter's opening one, its
		 * value's, and the closing one that goes with either. */
		bool last_dropped = false;
		bool quoted = w[0] == '"';
		// wn-- passes the old length, so the NUL moves down with the rest.
		if (quoted)
			drop_byte(w, wn--);
		char *equals = nullptr;
		for (char *q = w; *q && !equals; q++)
			if (*q == '=')
				equals = q;
		// For foo="a b" the quote after '=' goes first and then the last one, leaving foo=a b as
		// one word. For "foo=a b" the opening quote is already gone and the check below removes
		// the closing one. last_dropped keeps a word from losing two closing quotes.
		if (equals && equals[1] == '"') {
			drop_byte(equals + 1, size_t(w + wn - equals - 1));
			wn--;
			if (wn && w[wn - 1] == '"' && w + wn - 1 > equals) {
				w[--wn] = '\0';
				last_dropped = true;
			}
		}
		if (quoted && !last_dropped && wn && w[wn - 1] == '"')
			w[--wn] = '\0';
		// What is left here cannot be passed on: another quote, a backslash, or white space other
		// than a plain space. *bad points at the word in the caller's options, not into the block
		// just freed.
		for (size_t i = 0; i < wn; i++)
			if (w[i] == '"' || w[i] == '\'' || w[i] == '\\' || (kernel_space(w[i]) && w[i] != ' ')) {
				port_free(list);
				*bad = start;
				return ERR_BAD_ARGUMENT;
			}
		// A word of quotes alone, such as "", ends up empty and is left out, so the final count
		// can be below n.
		if (wn)
			list[k++] = w;
	}
	list[k] = nullptr;
	*words = list;
	*count = k;
	return 0;
}
