// SPDX-License-Identifier: MIT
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
		return host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
	plan->total_size = 0;

	for (int i = 0; i < argc; i++) {
		const char *file_name = argv[i];
		const char *name, *colon;

		slot = &plan->components[i];
		err = size_align4(&plan->total_size);
		if (err)
			goto fail;

		name = newc_split(argv[i], &colon);
		if (name) {
			uint64_t parents;

			err = newc_name_check(name, colon, argv[i]);
			if (err)
				goto fail;
			slot->newc_name = str_ndup(name, colon - name);
			if (!slot->newc_name) {
				err = host_error_or(ERR_OUT_OF_MEMORY, "out of memory");
				goto fail;
			}
			err = archive_add_parents(slot->newc_name, &run, nullptr, &parents);
			if (err)
				goto fail;
			err = size_add(&plan->total_size, newc_entry_size(strlen(slot->newc_name)));
			if (err)
				goto fail;
			err = size_add(&plan->total_size, parents);
			if (err)
				goto fail;
			file_name = colon + 1;
			run_open = true;
		} else if (run_open) {
			err = size_add(&plan->total_size, NEWC_TRAILER_SIZE);
			if (err)
				goto fail;
			dir_run_free(&run);
			run_open = false;
		}

		slot->file = file_open(file_name, FILE_KIND_INITRD);
		if (!slot->file) {
			err = host_error_or(ERR_IO, "cannot open %s", file_name);
			goto fail;
		}
		plan->component_count++;
		slot->file_size = file_size(slot->file);
		/* A newc entry cannot describe a file of 4 GiB or more. */
		if (slot->newc_name && slot->file_size >= NEWC_FILE_SIZE_LIMIT)
			err = error_raise(ERR_OUT_OF_RANGE, "overflow is detected");
		else
			err = size_add(&plan->total_size, slot->file_size);
		if (err)
			goto fail;
	}

	if (run_open) {
		err = size_align4(&plan->total_size);
		if (err)
			goto fail;
		err = size_add(&plan->total_size, NEWC_TRAILER_SIZE);
		if (err)
			goto fail;
	}
	dir_run_free(&run);
	return 0;

fail:
	dir_run_free(&run);
	/* A slot whose file is not open yet is not the release's to free. */
	if (slot && slot - plan->components >= plan->component_count) {
		mem_free(slot->newc_name);
		slot->newc_name = nullptr;
	}
	initrd_release(plan);
	return err;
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
