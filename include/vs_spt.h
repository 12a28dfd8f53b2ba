/*
 * vs_spt.h: the public interface of the "Sprint" document filter.
 *
 * A viewing host loads libvs_spt.so, binds its entry points through
 * VwGetRtns (or by name), hands the filter its own file object and a table
 * of output routines, and reads the document chunk by chunk.  This header
 * is valid C99 and C++ and holds everything such a host needs: the word
 * type, the records shared with the host, the routine numbers and the
 * exported routines.
 *
 * Words.  Every integer argument and result is a VwWord, as wide as an
 * address.  On a 32-bit build every record below has exactly the layout of
 * the format's original 32-bit interface; on a 64-bit build only addresses
 * and words grow.  Routines narrow their arguments themselves (the low 16
 * bits of a code, count, routine number or seek mode; the low 32 bits of an
 * offset or position), so a caller need not clear upper bits.
 */
#ifndef VS_SPT_H
#define VS_SPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VS_SPT_BUILDING)
#define VS_SPT_API __attribute__((visibility("default")))
#else
#define VS_SPT_API
#endif

/* One word of the interface: 32 bits on ILP32, 64 bits on LP64. */
typedef intptr_t VwWord;

/* A routine address of no particular signature, as held in the entry table
 * and the output routine table.  Cast to the routine's own type to call it. */
typedef void (*VwRoutine)(void);

/* ------------------------------------------------------------------------
 * Measures and fixed values of the format.
 * ------------------------------------------------------------------------ */

#define VW_SAVE_SIZE 36          /* bytes of SptSave, the per-chunk save area */
#define VW_DATA_SIZE 176         /* bytes of SptData */
#define VW_OVERLAY_ID_SIZE 440   /* bytes of VwSptOverlayId */
#define VW_TAB_STOP_COUNT 30     /* stops in every reported stop list */
#define VW_SO_TABLE_SIZE 65      /* entries of the output routine table */
#define VW_ENTRY_TABLE_SIZE 19   /* entries of the VwRtns entry table */
#define VW_CHAR_BUFFER_SIZE 2048 /* bytes buffered by a VwCharFile */
#define VW_TWIPS_PER_COLUMN 144  /* one character column is 1/10 inch */
#define VW_LINE_TWIPS 9360       /* the 65-column text line */
#define VW_SPRINT_FORMAT_ID 1022 /* formatId of the one format read */
#define VW_SPRINT_TYPE_CODE 120  /* typeCode reported in FileInfoRec */
#define VW_INFO_MARKER 0x12345678 /* VwGetInfo code 12 */

/* ------------------------------------------------------------------------
 * The instance record.
 * ------------------------------------------------------------------------ */

/* The save area: all the state a chunk inherits from the text before it,
 * and the chunk's start position.  Flat (no addresses), 36 bytes. */
typedef struct SptSave {
    uint32_t chunkPos;      /* start of the current chunk (VwStreamTell) */
    int32_t rulerPos;       /* body of the ruler in force; -1: none yet */
    uint8_t attrOn[8];      /* attribute flags 0-6; entry 7 is hidden text */
    uint8_t paraAlign;      /* 1 left, 2 right, 3 centred, 4 justified */
    uint8_t attrStack[8];   /* attribute codes in the order opened */
    int16_t attrDepth;      /* entries in use on attrStack, 0 to 8 */
    int16_t alignTabIndex;  /* aligned tab fields since the paragraph end */
    uint16_t lineSpacing;   /* twips; 240 is one line */
    int32_t firstIndent;    /* first-line indent, twips */
} SptSave;

/* The per-document data: the save area, then the ruler fields that every
 * chunk start rebuilds. */
typedef struct SptData {
    SptSave save;
    int16_t reserved;
    int32_t leftMargin;     /* twips from the left end of the line */
    int32_t rightMargin;    /* twips from the left end of the line */
    int16_t tabInterval;    /* columns between extended stops */
    uint8_t tabAlignMask[4]; /* bit j: stop j has an alignment character */
    int32_t tabStops[VW_TAB_STOP_COUNT]; /* stop positions in columns */
} SptData;

/* One open document.  The host allocates it with VwAllocProc and passes it
 * back as the last argument of every per-document call. */
typedef struct SptProc {
    SptData data;
    VwRoutine SoTable[VW_SO_TABLE_SIZE]; /* indexed by position, not number */
    VwWord User1;           /* appended to every output call, first */
    VwWord User2;           /* appended to every output call, second */
    VwWord spare;           /* never read or written by the filter */
} SptProc;

/* ------------------------------------------------------------------------
 * Output routines.  Each is called as
 *     VwWord routine(own arguments..., VwWord User1, VwWord User2);
 * SOTabStopAdd receives a TabStopRec *.  Only the answer of SOBreakOut is
 * read.  VwSetSoRtn takes the routine number below.
 * ------------------------------------------------------------------------ */

#define SO_CHAROUT 1          /* (character) */
#define SO_CHAROUTEX 2        /* (character, type): 6 hidden or ruler echo, 2 */
#define SO_SPECIALCHAROUT 3   /* (kind, 1): 1 tab, 3, 4 page break, 6 */
#define SO_CHARATTRSET 4      /* (attribute code, state) */
#define SO_PARAALIGNSET 6     /* (alignment code) */
#define SO_PARAINDENTSSET 7   /* (left, right, first line) in twips */
#define SO_TABSTOPSBEGIN 8    /* () */
#define SO_TABSTOPSEND 9      /* () */
#define SO_TABSTOPADD 10      /* (const TabStopRec *) */
#define SO_PARAMARGINSSET 11  /* (left, right) in twips */
#define SO_BREAKOUT 13        /* (type, 0): 1 paragraph, 2 end of file */
#define SO_SECTIONTYPESET 26  /* (0) */
#define SO_PARASPACINGSET 46  /* (3, line spacing in twips, 0, 0) */

#define SO_BREAK_PARAGRAPH 1
#define SO_BREAK_EOF 2

/* One tab stop, as passed to SOTabStopAdd.  The filter reuses one record
 * for a whole list: the host copies what it keeps. */
typedef struct TabStopRec {
    int16_t type;           /* 1 plain stop, 4 aligned on a character */
    int16_t character;      /* alignment character of a type 4 stop, else 0 */
    int16_t fill;           /* 0x20 from an aligned tab field, 0 from a ruler */
    int32_t position;       /* twips from the left end of the text line */
} TabStopRec;

#define VW_TAB_PLAIN 1
#define VW_TAB_ALIGNED 4

/* ------------------------------------------------------------------------
 * Files.
 * ------------------------------------------------------------------------ */

typedef struct VwBlockFile VwBlockFile;

/* The host's file object: seven operation entries, then whatever the host
 * keeps.  Each returns 0 for success.  count and position receive a whole
 * VwWord of which the filter takes the low 32 bits.  seek: mode 0 counts
 * offset (a 32-bit position) from the start, mode 2 (a signed 32-bit
 * offset) from the end.  Entries 3 and 6 are never called. */
struct VwBlockFile {
    VwWord (*close)(VwBlockFile *object);
    VwWord (*read)(VwBlockFile *object, void *destination, VwWord size,
                   VwWord *count);
    VwRoutine unused3;
    VwWord (*seek)(VwBlockFile *object, VwWord mode, VwWord offset);
    VwWord (*tell)(VwBlockFile *object, VwWord *position);
    VwRoutine unused6;
    VwWord (*open)(VwBlockFile **handle, VwWord kind, void *spec,
                   VwWord flags);
};

#define VW_OPEN_BY_NAME 1     /* open kind: spec is a NUL-terminated name */
#define VW_OPEN_RELATIVE 9    /* open kind: spec is a VwRelativeSpec */

/* A base name relative to an open file, passed to open with kind 9. */
typedef struct VwRelativeSpec {
    VwBlockFile *parent;
    char name[256];
} VwRelativeSpec;

/* The filter's buffered handle over a VwBlockFile.  Hosts pass it around;
 * only the filter's routines change it. */
typedef struct VwCharFile {
    int16_t remaining;      /* buffered bytes not yet taken; < 0: run dry */
    uint32_t validBytes;    /* bytes the last refill placed in buffer */
    uint32_t bufferPos;     /* file position of buffer[0] */
    uint8_t buffer[VW_CHAR_BUFFER_SIZE];
    uint8_t *readPtr;       /* next byte to take */
    VwBlockFile *blockFile; /* the host file object read through */
} VwCharFile;

/* VwBlockOpen and VwCharBlockOpen answer this instead of a null address. */
#define VW_BLOCK_OPEN_FAILED ((VwBlockFile *)(intptr_t)-1)
#define VW_CHAR_OPEN_FAILED ((VwCharFile *)(intptr_t)-1)

/* ------------------------------------------------------------------------
 * Identity and file information.
 * ------------------------------------------------------------------------ */

/* 44 bytes with no padding: every field falls on its natural alignment. */
typedef struct VwOverlayIdRec {
    int16_t formatId;
    uint8_t typeCode;
    char formatName[41];
} VwOverlayIdRec;

/* Filled by VwStreamOpen; the host gives room for at least 41 name bytes. */
typedef struct FileInfoRec {
    uint16_t typeCode;      /* 120 */
    uint16_t word2;         /* 1; its meaning is the host's */
    char formatName[41];    /* "Sprint" */
} FileInfoRec;

/* Ten records; only the first is in use ("Sprint", 1022, 120). */
VS_SPT_API extern const VwOverlayIdRec VwSptOverlayId[10];

/* ------------------------------------------------------------------------
 * Entry table and information (VwGetRtns fills these positions).
 * ------------------------------------------------------------------------ */

#define VW_RTN_STREAMOPEN 0
#define VW_RTN_STREAMSECTION 1
#define VW_RTN_STREAMREAD 2
#define VW_RTN_STREAMTELL 3
#define VW_RTN_STREAMSEEK 4
#define VW_RTN_GETINFO 5
#define VW_RTN_GETDATA 6
#define VW_RTN_SETDATA 7
#define VW_RTN_LOCALUP 8
#define VW_RTN_LOCALDOWN 9
#define VW_RTN_ALLOCPROC 10
#define VW_RTN_FREEPROC 11
#define VW_RTN_SETUSER 12
#define VW_RTN_SETSORTN 13
#define VW_RTN_STREAMCLOSE 14
#define VW_RTN_STREAMREADRECORD 17
#define VW_RTN_DOSPECIAL 18

VS_SPT_API void VwGetRtns(VwRoutine *table, VwWord count);
VS_SPT_API VwWord VwGetInfo(void *info, VwWord code, SptProc *proc);

VS_SPT_API VwWord VwStreamClose(VwWord a, VwWord b);
VS_SPT_API VwWord VwStreamReadRecord(VwWord a, VwWord b, VwWord c);
VS_SPT_API VwWord VwDoSpecial(VwWord a, VwWord b, VwWord c, VwWord d,
                              VwWord e, VwWord f);
VS_SPT_API VwWord VwGetSectionData(VwWord a, VwWord b);
VS_SPT_API VwWord VwSetSectionData(VwWord a, VwWord b);

/* ------------------------------------------------------------------------
 * Instance and per-document calls, in the order a host makes them:
 * VwAllocProc, VwLocalUp, VwSetSoRtn and VwSetUser, VwStreamOpen,
 * VwStreamSection, then per chunk VwStreamTell, VwGetData, VwStreamRead
 * (to re-read: VwSetData, VwStreamSeek, VwStreamRead), then VwLocalDown
 * and VwFreeProc.  Output routines run inside these calls: one may ask
 * VwCharTell (the handle is exact at every call), but none may move the
 * file or change the instance while the filter is inside a call.
 * ------------------------------------------------------------------------ */

VS_SPT_API SptProc *VwAllocProc(void);
VS_SPT_API void VwFreeProc(SptProc *proc);
VS_SPT_API void VwSetUser(VwWord user1, VwWord user2, SptProc *proc);
VS_SPT_API void VwSetSoRtn(VwWord id, VwRoutine routine, SptProc *proc);
VS_SPT_API void VwLocalUp(VwBlockFile *hostFile, VwCharFile **fileOut,
                          SptProc *proc);
VS_SPT_API void VwLocalDown(VwCharFile *file, VwBlockFile **hostFileOut,
                            SptProc *proc);
VS_SPT_API VwWord VwStreamOpen(VwWord a, VwWord b, VwWord c,
                               FileInfoRec *info, SptProc *proc);
VS_SPT_API VwWord VwStreamSection(VwCharFile *file, SptProc *proc);
VS_SPT_API VwWord VwStreamRead(VwCharFile *file, SptProc *proc);
VS_SPT_API VwWord VwStreamTell(VwCharFile *file, SptProc *proc);
VS_SPT_API VwWord VwStreamSeek(VwCharFile *file, SptProc *proc);
VS_SPT_API void VwGetData(void *save, SptProc *proc);
VS_SPT_API void VwSetData(const void *save, SptProc *proc);

/* The default output routine: does nothing and returns its first argument. */
VS_SPT_API VwWord SODummy(VwWord first, ...);

/* Allocates size bytes cleared to zero; any further argument is ignored. */
VS_SPT_API void *SUAlloc(VwWord size, ...);

/* ------------------------------------------------------------------------
 * Block file layer and character stream.
 * ------------------------------------------------------------------------ */

VS_SPT_API VwBlockFile *VwBlockOpen(VwBlockFile *hostFile, const char *name,
                                    VwWord mode);
VS_SPT_API VwWord VwBlockClose(VwBlockFile *blockFile);
VS_SPT_API VwWord VwBlockRead(VwBlockFile *blockFile, void *destination,
                              VwWord size, uint16_t *countOut);
VS_SPT_API VwWord VwBlockSeek(VwBlockFile *blockFile, VwWord offset,
                              VwWord mode);
VS_SPT_API VwWord VwBlockTell(VwBlockFile *blockFile);
VS_SPT_API VwCharFile *VwCharBlockOpen(VwCharFile *file, const char *name,
                                       VwWord mode);
VS_SPT_API VwWord VwCharBlockClose(VwCharFile *file);

VS_SPT_API VwCharFile *VwBlockToChar(VwBlockFile *hostFile);
VS_SPT_API VwBlockFile *VwCharToBlock(VwCharFile *file);
VS_SPT_API VwWord vxfilbuf(VwCharFile *file);
VS_SPT_API VwWord VwCharTell(VwCharFile *file);
VS_SPT_API VwWord VwCharSeek(VwCharFile *file, VwWord offset, VwWord mode);

/* ------------------------------------------------------------------------
 * Ruler reader.
 * ------------------------------------------------------------------------ */

VS_SPT_API VwWord get_ruler_info(VwCharFile *file, SptProc *proc);
VS_SPT_API void default_ruler(SptProc *proc);
VS_SPT_API VwWord ascii2dec(const char *text, SptProc *proc);

#ifdef __cplusplus
}
#endif

#endif /* VS_SPT_H */
