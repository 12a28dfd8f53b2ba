/* A library that looks like a filter but is not this one: VwGetRtns fills
 * an entry table whose VwGetInfo answers the marker code with another word
 * and reads another format.  sprint-convert must refuse it. */
#include <stdint.h>
#include <string.h>

typedef intptr_t VwWord;
typedef void (*VwRoutine)(void);

static VwWord nothing(void) { return 0; }

static VwWord get_info(void *info, VwWord code, void *proc) {
    (void)proc;
    if ((uint16_t)code == 12) {
        uint32_t marker = 0x87654321u;
        memcpy(info, &marker, 4);
        return 1;
    }
    if ((uint16_t)code == 7) {
        uint16_t format = 1021;
        memcpy(info, &format, 2);
        return 1;
    }
    return 0;
}

__attribute__((visibility("default"))) void VwGetRtns(VwRoutine *table, VwWord count) {
    for (int i = 0; i < 18; ++i) table[i] = (VwRoutine)nothing;
    table[5] = (VwRoutine)get_info;
    table[15] = table[16] = 0;
    if ((uint16_t)count >= 19) table[18] = (VwRoutine)nothing;
}
