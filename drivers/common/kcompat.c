/* /proc read entries in the shape the modules fill them (kcompat.h), on a
 * kernel that offers seq_file instead: each read asks the handler for the
 * whole page; and printk's "<N>" levels. Built by kbuild only. */
#define KCOMPAT_SELF
#include "kcompat.h"

#include <linux/mutex.h>
#include <linux/seq_file.h>

#define KCOMPAT_PROC_ENTRIES 4
#define KCOMPAT_PROC_NAME_LEN 32

struct kcompat_proc {
	char name[KCOMPAT_PROC_NAME_LEN];
	read_proc_t *read_proc; /* null: the slot is free */
	void *data;
};

static struct kcompat_proc kcompat_procs[KCOMPAT_PROC_ENTRIES];
static DEFINE_MUTEX(kcompat_proc_lock);

static int kcompat_proc_show(struct seq_file *m, void *v)
{
	struct kcompat_proc *p = m->private;
	char *page = (char *)__get_free_page(GFP_KERNEL);
	char *start = NULL;
	int eof = 0, n;

	if (!page)
		return -ENOMEM;
	n = p->read_proc(page, &start, 0, PAGE_SIZE, &eof, p->data);
	if (n > 0)
		seq_write(m, start ? start : page, n);
	free_page((unsigned long)page);
	return 0;
}

struct proc_dir_entry *create_proc_read_entry(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      read_proc_t *read_proc, void *data)
{
	struct proc_dir_entry *entry = NULL;
	int i;

	mutex_lock(&kcompat_proc_lock);
	for (i = 0; i < KCOMPAT_PROC_ENTRIES; i++) {
		struct kcompat_proc *p = &kcompat_procs[i];

		if (p->read_proc)
			continue;
		strscpy(p->name, name, sizeof(p->name));
		p->read_proc = read_proc;
		p->data = data;
		entry = proc_create_single_data(name, mode, parent, kcompat_proc_show, p);
		if (!entry)
			p->read_proc = NULL;
		break;
	}
	mutex_unlock(&kcompat_proc_lock);
	return entry;
}

/* The entry is gone, and no read of it runs, before its slot is freed. */
void kcompat_remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	int i;

	(remove_proc_entry)(name, parent);
	mutex_lock(&kcompat_proc_lock);
	for (i = 0; i < KCOMPAT_PROC_ENTRIES; i++)
		if (kcompat_procs[i].read_proc && strcmp(kcompat_procs[i].name, name) == 0)
			kcompat_procs[i].read_proc = NULL;
	mutex_unlock(&kcompat_proc_lock);
}

/* ---- printk ------------------------------------------------------------- */


static int kcompat_level_of(const char *text)
{
	if (text && text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>')
		return text[1] - '0';
	return -1;
}

/* The kernel takes the level from the formatted text's start, so the marker
 * may come as an argument. */
int kcompat_printk(const char *fmt, ...)
{
	struct va_format vaf;
	const char *text;
	va_list args, peek;
	int level = kcompat_level_of(fmt), n;

	va_start(args, fmt);
	if (level >= 0) {
		vaf.fmt = fmt + 3;
		vaf.va = &args;
		n = printk(KERN_SOH "%c%pV", '0' + level, &vaf);
	} else if (strcmp(fmt, "%s") == 0) {
		va_copy(peek, args);
		text = va_arg(peek, const char *);
		va_end(peek);
		level = kcompat_level_of(text);
		n = level >= 0 ? printk(KERN_SOH "%c%s", '0' + level, text + 3) : vprintk(fmt, args);
	} else {
		n = vprintk(fmt, args);
	}
	va_end(args);
	return n;
}
