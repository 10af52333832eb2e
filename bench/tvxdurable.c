/* A durable copy, the yardstick of a whole parlok run: reads SRC, writes a
 * temporary file beside DST, syncs it, renames it over DST and syncs the
 * directory, as parlok does with its song.
 *   tvxdurable SRC DST */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what, const char* path) {
    fprintf(stderr, "tvxdurable: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: tvxdurable SRC DST\n");
        return 1;
    }
    const char* src = argv[1];
    const char* dst = argv[2];
    int in = open(src, O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return fail("cannot open", src);
    size_t size = (size_t)st.st_size;
    char* data = malloc(size > 0 ? size : 1);
    if (data == NULL) return fail("no memory for", src);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(in, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read", src);
        got += (size_t)n;
    }
    close(in);

    /* The temporary file and the directory: DST's own. */
    size_t len = strlen(dst);
    char* dir = malloc(len + 2);
    char* tmp = malloc(len + 16);
    if (dir == NULL || tmp == NULL) return fail("no memory for", dst);
    memcpy(dir, dst, len + 1);
    char* slash = strrchr(dir, '/');
    if (slash == NULL)
        strcpy(dir, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
    snprintf(tmp, len + 16, "%s/TVXDXXXXXX", dir);
    int out = mkstemp(tmp);
    if (out < 0) return fail("cannot create a temporary file in", dir);
    for (size_t put = 0; put < size;) {
        ssize_t n = write(out, data + put, size - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            unlink(tmp);
            return fail("cannot write", tmp);
        }
        put += (size_t)n;
    }
    if (fsync(out) != 0 || close(out) != 0) {
        unlink(tmp);
        return fail("cannot sync", tmp);
    }
    if (rename(tmp, dst) != 0) {
        unlink(tmp);
        return fail("cannot rename to", dst);
    }
    int d = open(dir, O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0) return fail("cannot sync", dir);
    close(d);
    free(data);
    free(dir);
    free(tmp);
    return 0;
}
