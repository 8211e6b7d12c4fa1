// A shader object that was never inspected: its fragment entry makes a
// system call that the helper's allow-list does not have.
#include <unistd.h>

__attribute__((visibility("default"))) void __tsv_vertex_probe(unsigned id, const void* const* buffers, float* position)
{
    static const float corners[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
    (void)buffers;
    position[0] = corners[id & 3][0];
    position[1] = corners[id & 3][1];
    position[2] = 0;
    position[3] = 1;
}

__attribute__((visibility("default"))) void __tsv_fragment_probe(const void* span)
{
    (void)span;
    (void)getppid();
}
