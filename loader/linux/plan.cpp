/*
 * The sizing pass: open every initrd argument and measure the image that
 * initrd_assemble will write, to the byte.
 */
#include "loader/linux/initrd.h"

#define NEWC_PREFIX "newc:"
#define NEWC_PREFIX_LEN 5

/*
 * newc:NAME:FILE with any number of '/' before NAME. Returns the start of
 * NAME and sets *colon to the ':' that ends it, or returns null for a plain
 * argument (which is also what newc:NAME without a second ':' is).
 */
static const char *newc_split(const char *argument, const char **colon)
{
	const char *name;

	/* Byte by byte: an argument shorter than the prefix is not read past its NUL. */
	for (int k = 0; k < NEWC_PREFIX_LEN; k++)
		if (argument[k] != NEWC_PREFIX[k])
			return nullptr;
	for (name = argument + NEWC_PREFIX_LEN; *name == '/'; name++)
		;
	*colon = strchr(name, ':');
	return *colon ? name : nullptr;
}

/*
 * A reader stops at the entry named TRAILER!!!, and every member after it is
 * lost: that name is refused, also as the first component, whose directory
 * entry would bear it. Every other name gives the entries it spells, the
 * empty name, a trailing '/', '.' and '..' included: a reader skips an entry
 * it cannot create and keeps the rest.
 */
static int newc_name_check(const char *name, const char *end, const char *argument)
{
	const char *stop = name;

	while (stop < end && *stop != '/')
		stop++;
	if (stop - name == NEWC_TRAILER_NAME_LEN &&
	    !memcmp(name, NEWC_TRAILER_NAME, NEWC_TRAILER_NAME_LEN))
		return error_raise(ERR_BAD_ARGUMENT, "invalid newc name in %s", argument);
	return 0;
}

int initrd_plan(int argc, char **argv, initrd_plan_record *plan)
{
	dir_run run = {};
	bool run_open = false;
	initrd_component *slot = nullptr;
	int err;

	plan->component_count = 0;
	plan->components = (initrd_component *)mem_calloc(argc, sizeof(initrd_component));
	if (!plan->components)
		return current_error;
	plan->total_size = 0;

	for (int i = 0; i < argc; i++) {
		const char *file_name = argv[i];
		const char *name, *colon;

		slot = &plan->components[i];
		if (!size_align4(&plan->total_size))
			goto overflow;

		name = newc_split(argv[i], &colon);
		if (name) {
			uint64_t parents;

			err = newc_name_check(name, colon, argv[i]);
			if (err)
				goto fail;
			slot->newc_name = str_ndup(name, colon - name);
			if (!slot->newc_name)
				goto fail;
			err = archive_add_parents(slot->newc_name, &run, nullptr, &parents);
			if (err)
				goto fail;
			if (!size_add(&plan->total_size, newc_entry_size(strlen(slot->newc_name))) ||
			    !size_add(&plan->total_size, parents))
				goto overflow;
			file_name = colon + 1;
			run_open = true;
		} else if (run_open) {
			if (!size_add(&plan->total_size, NEWC_TRAILER_SIZE))
				goto overflow;
			dir_run_free(&run);
			run_open = false;
		}

		slot->file = file_open(file_name, FILE_KIND_INITRD);
		if (!slot->file)
			goto fail;
		plan->component_count++;
		slot->file_size = file_size(slot->file);
		/* A newc entry cannot describe a file of 4 GiB or more. */
		if (slot->newc_name && slot->file_size >= NEWC_FILE_SIZE_LIMIT)
			goto overflow;
		if (!size_add(&plan->total_size, slot->file_size))
			goto overflow;
	}

	if (run_open &&
	    (!size_align4(&plan->total_size) || !size_add(&plan->total_size, NEWC_TRAILER_SIZE)))
		goto overflow;
	dir_run_free(&run);
	return 0;

overflow:
	error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
fail:
	dir_run_free(&run);
	/* A slot whose file is not open yet is not the release's to free. */
	if (slot && slot - plan->components >= plan->component_count) {
		mem_free(slot->newc_name);
		slot->newc_name = nullptr;
	}
	initrd_release(plan);
	return current_error;
}

uint64_t initrd_get_size(const initrd_plan_record *plan)
{
	return plan->total_size;
}

void initrd_release(initrd_plan_record *plan)
{
	if (!plan->components)
		return;
	for (int i = 0; i < plan->component_count; i++) {
		mem_free(plan->components[i].newc_name);
		file_close(plan->components[i].file);
	}
	mem_free(plan->components);
	plan->components = nullptr;
}
