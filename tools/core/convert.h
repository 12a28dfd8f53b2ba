// SPDX-License-Identifier: Apache-2.0
// One input, one output: what sprint-convert does for each file named.
#ifndef SPT_HOST_CONVERT_H
#define SPT_HOST_CONVERT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "encoding.h"
#include "filter.h"
#include "host.h"
#include "input.h"
#include "output.h"
#include "renderer.h"

namespace sc {

enum class Mode {
    convert,      // render the whole document
    list_chunks,  // --chunks: print the chunk index
    one_chunk,    // --chunk N: render chunk N alone, read from the index
};

struct Job {
    const Filter *filter = nullptr;
    const Format *format = nullptr;
    std::shared_ptr<const Encoding> encoding;
    // --output-encoding: the output converted from UTF-8 into this one;
    // null: UTF-8 as the renderer writes it.
    std::shared_ptr<const OutputEncoding> output_encoding;
    RenderOptions options;
    Mode mode = Mode::convert;
    uint32_t chunk = 0;
};

// Reads the opened input (named path on the command line) and writes the
// result to out.  False with the reason in *error when the input could not
// be read to its end (what was written is then to be discarded); a failed
// write is out's to report.  With an output encoding, a character that it
// cannot hold is such a failure too.
bool convert_document(const Job &job, Input &input, const std::string &path, Output &out,
                      std::string *error);

// Renders chunk number alone into out, read again from its index entry in
// an opened session (info.single_chunk set): what --chunk N writes once the
// index is built.
bool render_chunk(const Job &job, Session &session, const ChunkEntry &entry, uint32_t number,
                  const DocumentInfo &info, Output &out, std::string *error);

// The last component of a path, as documents are named in outputs.
std::string display_name(const std::string &path);

// DIR/NAME.EXT for input a/b/NAME.spt: the output --output-dir names (dir
// not empty).
std::string output_path(const std::string &dir, const std::string &input,
                        const std::string &extension);

}  // namespace sc

#endif
