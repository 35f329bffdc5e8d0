// SPDX-License-Identifier: MIT
/*
 * The writing pass: lay the planned components out from target, forward and
 * once. The target holds exactly the planned size; the plan and this pass
 * take the same decisions, so nothing here checks the bound.
 */
#include "loader/linux/initrd.h"

static char *zero_fill(char *position, uint64_t previous_size)
{
	uint64_t gap = (0 - previous_size) & 3;

	memset(position, 0, gap);
	return position + gap;
}

static char *write_trailer(char *position)
{
	return newc_write_header(position, NEWC_TRAILER_NAME, NEWC_TRAILER_NAME_LEN, 0, 0);
}

int initrd_assemble(initrd_plan_record *plan, char **argv, void *target)
{
	char *position = (char *)target;
	uint64_t previous_size = 0;
	dir_run run = {};
	bool run_open = false;
	int err;

	for (int i = 0; i < plan->component_count; i++) {
		initrd_component *slot = &plan->components[i];
		int64_t got;

		position = zero_fill(position, previous_size);
		if (!slot->newc_name && run_open) {
			position = write_trailer(position);
			dir_run_free(&run);
			run_open = false;
		}
		if (slot->newc_name) {
			uint64_t parents;

			err = archive_add_parents(slot->newc_name, &run, position, &parents);
			if (err)
				goto fail;
			position += parents;
			run_open = true;
			position = newc_write_header(position, slot->newc_name, strlen(slot->newc_name),
						     NEWC_MODE_FILE, slot->file_size);
		}

		previous_size = slot->file_size;
		got = file_read(slot->file, position, slot->file_size);
		if (got < 0 || (uint64_t)got != slot->file_size) {
			/* A read that failed outright keeps the host's error. */
			err = host_error_or(ERR_FILE_READ, "premature end of file %s", argv[i]);
			goto fail;
		}
		position += slot->file_size;
	}

	if (run_open)
		write_trailer(zero_fill(position, previous_size));
	dir_run_free(&run);
	return 0;

fail:
	dir_run_free(&run);
	initrd_release(plan);
	return err;
}
