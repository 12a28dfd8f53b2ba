// SPDX-License-Identifier: Apache-2.0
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

#define VW_SAVE_SIZE 36           /* bytes of SptSave, the per-chunk save area */
#define VW_DATA_SIZE 176          /* bytes of SptData */
#define VW_OVERLAY_ID_SIZE 440    /* bytes of VwSptOverlayId */
#define VW_TAB_STOP_COUNT 30      /* stops in every reported stop list */
#define VW_SO_TABLE_SIZE 65       /* entries of the output routine table */
#define VW_ENTRY_TABLE_SIZE 19    /* entries of the VwRtns entry table */
#define VW_CHAR_BUFFER_SIZE 2048  /* bytes buffered by a VwCharFile */
#define VW_TWIPS_PER_COLUMN 144   /* one character column is 1/10 inch */
#define VW_LINE_TWIPS 9360        /* the 65-column text line */
#define VW_SPRINT_FORMAT_ID 1022  /* formatId of the one format read */
#define VW_SPRINT_TYPE_CODE 120   /* typeCode reported in FileInfoRec */
#define VW_INFO_MARKER 0x12345678 /* answer to VW_GETINFO_MARKER */
#define VW_SINGLE_SPACING 240     /* twips: one line, six lines to the inch */
#define VW_DEFAULT_TAB_INTERVAL 5 /* columns between the default stops */

/* ------------------------------------------------------------------------
 * The instance record.
 * ------------------------------------------------------------------------ */

/* The save area: all the state a chunk inherits from the text before it,
 * and the chunk's start position.  Flat (no addresses), 36 bytes. */
typedef struct SptSave {
    uint32_t chunkPos;     /* start of the current chunk (VwStreamTell) */
    int32_t rulerPos;      /* body of the ruler in force; -1: none yet */
    uint8_t attrOn[8];     /* attribute flags 0-6; entry 7 is hidden text */
    uint8_t paraAlign;     /* SO_ALIGN_..., the alignment last reported */
    uint8_t attrStack[8];  /* attribute codes in the order opened */
    int16_t attrDepth;     /* entries in use on attrStack, 0 to 8 */
    int16_t alignTabIndex; /* aligned tab fields since the paragraph end */
    uint16_t lineSpacing;  /* twips; VW_SINGLE_SPACING is one line */
    int32_t firstIndent;   /* first-line indent, twips */
} SptSave;

/* The per-document data: the save area, then the ruler fields that every
 * chunk start rebuilds. */
typedef struct SptData {
    SptSave save;
    int16_t reserved;
    int32_t leftMargin;                  /* twips from the left end of the line */
    int32_t rightMargin;                 /* twips from the left end of the line */
    int16_t tabInterval;                 /* columns between extended stops */
    uint8_t tabAlignMask[4];             /* bit j: stop j has an alignment character */
    int32_t tabStops[VW_TAB_STOP_COUNT]; /* stop positions in columns */
} SptData;

/* One open document.  The host allocates it with VwAllocProc and passes it
 * back as the last argument of every per-document call. */
typedef struct SptProc {
    SptData data;
    VwRoutine SoTable[VW_SO_TABLE_SIZE]; /* indexed by position, not number */
    VwWord User1;                        /* appended to every output call, first */
    VwWord User2;                        /* appended to every output call, second */
    VwWord spare;                        /* never read or written by the filter */
} SptProc;

/* ------------------------------------------------------------------------
 * Output routines.  Each is called as
 *     VwWord routine(own arguments..., VwWord User1, VwWord User2);
 * SOTabStopAdd receives a TabStopRec *.  Only the answer of SOBreakOut is
 * read.  VwSetSoRtn takes the routine number below.
 * ------------------------------------------------------------------------ */

#define SO_CHAROUT 1         /* (character) */
#define SO_CHAROUTEX 2       /* (character, SO_CHARTYPE_...) */
#define SO_SPECIALCHAROUT 3  /* (SO_SPECIAL_..., 1) */
#define SO_CHARATTRSET 4     /* (SO_ATTR_..., state 1 on or 0 off) */
#define SO_PARAALIGNSET 6    /* (SO_ALIGN_...) */
#define SO_PARAINDENTSSET 7  /* (left, right, first line) in twips */
#define SO_TABSTOPSBEGIN 8   /* () */
#define SO_TABSTOPSEND 9     /* () */
#define SO_TABSTOPADD 10     /* (const TabStopRec *) */
#define SO_PARAMARGINSSET 11 /* (left, right) in twips */
#define SO_BREAKOUT 13       /* (SO_BREAK_..., 0) */
#define SO_SECTIONTYPESET 26 /* (0) */
#define SO_PARASPACINGSET 46 /* (SO_SPACING_MODE, line spacing in twips, 0, 0) */

/* SOCharOutEx character types.  The text of ruler records is echoed as
 * hidden characters; a 0x1F in a ruler record comes as a blank (32). */
#define SO_CHARTYPE_HIDDEN 6 /* hidden text, or a byte of a ruler record */
#define SO_CHARTYPE_BLANK 2  /* a 0x1F in a ruler record, sent as 32 */

/* SOSpecialCharOut kinds, each from one text code. */
#define SO_SPECIAL_TAB 1         /* 0x09, or the tab of an aligned tab field */
#define SO_SPECIAL_HARD_HYPHEN 3 /* 0x1E */
#define SO_SPECIAL_PAGE_BREAK 4  /* 0x0C */
#define SO_SPECIAL_HARD_SPACE 6  /* 0x1C */

/* SOCharAttrSet attribute codes, each from one text code.  Subscript and
 * superscript are never on together.  SO_ATTR_CLEARED (state 0 only)
 * closes the attribute whose stack entry a chunk start cleared: the one the
 * filter clears first, the first on in the order bold, italic, underline,
 * double underline, strike-out, superscript, subscript. */
#define SO_ATTR_CLEARED 0
#define SO_ATTR_BOLD 2              /* 0x02 */
#define SO_ATTR_ITALIC 3            /* 0x05 */
#define SO_ATTR_UNDERLINE 4         /* 0x15 */
#define SO_ATTR_SUBSCRIPT 10        /* 0x11, one step of the script pair down */
#define SO_ATTR_SUPERSCRIPT 11      /* 0x13, one step of the script pair up */
#define SO_ATTR_STRIKE_OUT 12       /* 0x18 */
#define SO_ATTR_DOUBLE_UNDERLINE 13 /* 0x17 */

/* SOParaAlignSet alignment codes, also held in SptSave.paraAlign. */
#define SO_ALIGN_LEFT 1
#define SO_ALIGN_RIGHT 2
#define SO_ALIGN_CENTRED 3
#define SO_ALIGN_JUSTIFIED 4

/* SOBreakOut break types.  The answer 1 to a paragraph break ends the
 * chunk. */
#define SO_BREAK_PARAGRAPH 1 /* 0x0D, or the end of a ruler record in the text */
#define SO_BREAK_EOF 2       /* the end of the file */

/* The first argument of every SOParaSpacingSet. */
#define SO_SPACING_MODE 3

/* One tab stop, as passed to SOTabStopAdd.  The filter reuses one record
 * for a whole list: the host copies what it keeps. */
typedef struct TabStopRec {
    int16_t type;      /* VW_TAB_PLAIN or VW_TAB_ALIGNED */
    int16_t character; /* alignment character of an aligned stop, else 0 */
    int16_t fill;      /* VW_TAB_FILL_FIELD or VW_TAB_FILL_RULER */
    int32_t position;  /* twips from the left end of the text line */
} TabStopRec;

#define VW_TAB_PLAIN 1         /* type: a plain stop */
#define VW_TAB_ALIGNED 4       /* type: a stop aligned on a character */
#define VW_TAB_FILL_FIELD 0x20 /* fill: the list an aligned tab field reports */
#define VW_TAB_FILL_RULER 0    /* fill: the list a ruler reports */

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
    VwWord (*read)(VwBlockFile *object, void *destination, VwWord size, VwWord *count);
    VwRoutine unused3;
    VwWord (*seek)(VwBlockFile *object, VwWord mode, VwWord offset);
    VwWord (*tell)(VwBlockFile *object, VwWord *position);
    VwRoutine unused6;
    VwWord (*open)(VwBlockFile **handle, VwWord kind, void *spec, VwWord flags);
};

#define VW_OPEN_BY_NAME 1  /* open kind: spec is a NUL-terminated name */
#define VW_OPEN_RELATIVE 9 /* open kind: spec is a VwRelativeSpec */

/* A base name relative to an open file, passed to open with kind 9. */
typedef struct VwRelativeSpec {
    VwBlockFile *parent;
    char name[256];
} VwRelativeSpec;

/* The filter's buffered handle over a VwBlockFile.  Hosts pass it around;
 * only the filter's routines change it. */
typedef struct VwCharFile {
    int16_t remaining;   /* buffered bytes not yet taken; < 0: run dry */
    uint32_t validBytes; /* bytes the last refill placed in buffer */
    uint32_t bufferPos;  /* file position of buffer[0] */
    uint8_t buffer[VW_CHAR_BUFFER_SIZE];
    uint8_t *readPtr;       /* next byte to take */
    VwBlockFile *blockFile; /* the host file object read through */
} VwCharFile;

/* The file position of the next byte the filter takes from a VwCharFile,
 * what VwCharTell answers.  An output routine may read it (the handle is
 * exact at every call) without calling back into the filter. */
#define VW_CHAR_POSITION(file) \
    ((uint32_t)((file)->bufferPos + ((file)->validBytes - (uint32_t)(int32_t)(file)->remaining)))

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
    uint16_t typeCode;   /* 120 */
    uint16_t word2;      /* 1; its meaning is the host's */
    char formatName[41]; /* "Sprint" */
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

/* VwGetInfo codes.  Each known code writes its answer at info and returns
 * 1; the answers are 16 bits except where said.  The filter answers codes
 * 3, 4, 10 and 11 with constants whose meaning is the host's. */
#define VW_GETINFO_SAVE_SIZE 1       /* VW_SAVE_SIZE */
#define VW_GETINFO_DATA_SIZE 2       /* VW_DATA_SIZE */
#define VW_GETINFO_CODE3 3           /* 0 */
#define VW_GETINFO_CODE4 4           /* VW_GETINFO_CODE4_ANSWER */
#define VW_GETINFO_OVERLAY_ID_SIZE 5 /* VW_OVERLAY_ID_SIZE */
#define VW_GETINFO_FORMAT_COUNT 6    /* 1: the formats code 7 delivers */
#define VW_GETINFO_FORMAT_IDS 7      /* formatId of each record in use */
#define VW_GETINFO_BUILD_DATE 8      /* "Mmm dd yyyy" and its NUL, 12 bytes */
#define VW_GETINFO_BUILD_TIME 9      /* "hh:mm:ss" and its NUL, 9 bytes */
#define VW_GETINFO_CODE10 10         /* 0 */
#define VW_GETINFO_CODE11 11         /* 0 */
#define VW_GETINFO_MARKER 12         /* VW_INFO_MARKER, 32 bits */

#define VW_GETINFO_CODE4_ANSWER 400

VS_SPT_API void VwGetRtns(VwRoutine *table, VwWord count);
VS_SPT_API VwWord VwGetInfo(void *info, VwWord code, SptProc *proc);

VS_SPT_API VwWord VwStreamClose(VwWord a, VwWord b);
VS_SPT_API VwWord VwStreamReadRecord(VwWord a, VwWord b, VwWord c);
VS_SPT_API VwWord VwDoSpecial(VwWord a, VwWord b, VwWord c, VwWord d, VwWord e, VwWord f);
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
VS_SPT_API void VwLocalUp(VwBlockFile *hostFile, VwCharFile **fileOut, SptProc *proc);
VS_SPT_API void VwLocalDown(VwCharFile *file, VwBlockFile **hostFileOut, SptProc *proc);
VS_SPT_API VwWord VwStreamOpen(VwWord a, VwWord b, VwWord c, FileInfoRec *info, SptProc *proc);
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

VS_SPT_API VwBlockFile *VwBlockOpen(VwBlockFile *hostFile, const char *name, VwWord mode);
VS_SPT_API VwWord VwBlockClose(VwBlockFile *blockFile);
VS_SPT_API VwWord VwBlockRead(VwBlockFile *blockFile, void *destination, VwWord size,
                              uint16_t *countOut);
VS_SPT_API VwWord VwBlockSeek(VwBlockFile *blockFile, VwWord offset, VwWord mode);
VS_SPT_API VwWord VwBlockTell(VwBlockFile *blockFile);
VS_SPT_API VwCharFile *VwCharBlockOpen(VwCharFile *file, const char *name, VwWord mode);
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
