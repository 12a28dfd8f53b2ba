// SPDX-License-Identifier: Apache-2.0
#include "convert.h"

#include "chunk_cache.h"
#include "host.h"
#include "input.h"

namespace sc {

// Slashes at the end are dropped first, so "a/b/" gives "b" and not an empty name.
std::string display_name(const std::string &path) {
    if (path == "-") return "standard input";
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string output_path(const std::string &dir, const std::string &input,
                        const std::string &extension) {
    std::string base = display_name(input);
    size_t dot = base.rfind('.');
    // Only the last extension goes: "letter.v2.spt" becomes "letter.v2". A name whose only dot
    // comes first, such as ".spt", is kept whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string folder = dir;
    if (folder.back() != '/') folder += '/';
    return folder + base + "." + extension;
}

namespace {

// The complete index of the input in the cache, if it holds one that
// matches the input as it is now.
std::unique_ptr<ChunkIndex> cached_index(const Filter &filter, Input &input) {
    // Without a descriptor there is no file whose identity could be compared, so the caller reads
    // the document instead.
    if (input.descriptor() < 0) return nullptr;
    std::string dir = cache_directory(false), why;
    FileIdentity id;
    if (dir.empty() || !file_identity(input.descriptor(), filter_stamp(filter), &id, &why))
        return nullptr;
    // The reason in why is dropped: a missing or stale index is no error here, as the caller can
    // find the chunk by reading the document. The identity includes the filter's stamp, so an
    // index built by another filter does not match.
    return ChunkIndex::load(dir, id, &why);
}

// Does the work of all three modes in one session. A failure may leave part of the result in out,
// which the caller must discard.
bool convert_into(const Job &job, Input &input, const std::string &path, Output &out,
                  std::string *error) {
    Session session(*job.filter, input);
    if (!session.open(error)) return false;

    const std::string name = display_name(path);
    Decoder decoder(job.encoding);
    RenderContext context{out, decoder, job.options};
    DocumentInfo info{path, name, input.size(), job.mode == Mode::one_chunk};

    switch (job.mode) {
    case Mode::convert: {
        auto renderer = job.format->make(context);
        renderer->begin_document(info);
        bool ok = session.read_document(renderer.get(), {}, error);
        // Called after a failed reading too, so each begin_document() has its end; ok still
        // carries the failure.
        renderer->end_document();
        return ok;
    }
    case Mode::list_chunks: {
        auto renderer = job.format->make(context);
        renderer->begin_chunk_index(info, out);
        // With no renderer the document is read for its chunk starts only, and each entry is
        // written as it is found. Returning true keeps the reading going to the end.
        return session.read_document(
            nullptr,
            [&](const ChunkEntry &e, uint32_t number) {
                const ChunkInfo chunk{number, e.save.chunkPos, e.save};
                renderer->chunk_index_entry(chunk, e.breaks, out);
                return true;
            },
            error);
    }
    case Mode::one_chunk: {
        // The entry from the document's cached index if there is one (the
        // viewer builds it); else build the index up to the chunk asked
        // for, keeping its entry only.  Then read that chunk again from
        // the entry alone.
        ChunkEntry wanted{};
        bool found = false;
        uint32_t count = 0;
        std::unique_ptr<ChunkIndex> cached = cached_index(*job.filter, input);
        if (cached != nullptr) {
            // The chunk start indexed before it, then chunk after chunk.
            count = cached->chunks();
            ReadPoint at;
            // A number past the last chunk skips the reading and ends at the "no chunk" message
            // below, with the count taken from the index.
            if (job.chunk < count && cached->chunk_start(job.chunk, &at)) {
                // The index keeps a point only every 64 KiB or so, so the chunk may lie several
                // starts further on: from chunk 10 to chunk 13 takes three steps.
                while (at.chunk < job.chunk) {
                    ReadPoint next;
                    Session::Step step = session.read_step(at, UINT64_MAX, nullptr, &next, error);
                    if (step == Session::Step::failed) return false;
                    // The document ended before the chunk was reached. at.chunk is then still
                    // below job.chunk, which counts as a failure below.
                    if (step != Session::Step::chunk) break;
                    at = next;
                }
                ReadPoint next;
                // Reads the wanted chunk itself once without rendering, since its breaks and its
                // widest line are known only after it has been read. Ending at the document's end
                // is as good as ending at a next chunk: it is the last one.
                Session::Step step = at.chunk == job.chunk
                                         ? session.read_step(at, UINT64_MAX, nullptr, &next, error)
                                         : Session::Step::failed;
                found = step == Session::Step::chunk || step == Session::Step::end;
                if (found) {
                    wanted = at.entry;
                    wanted.breaks = step == Session::Step::chunk ? session.breaks_read() : 0;
                    wanted.widest = session.widest_read();
                }
            }
            // The index promises this chunk, so failing to reach it is an error and not a missing
            // chunk. A reason the session gave is kept.
            if (!found && job.chunk < count) {
                if (error->empty()) *error = "cannot read the chunk index " + cached->path();
                return false;
            }
        } else if (!session.read_document(
                       nullptr,
                       [&](const ChunkEntry &e, uint32_t number) {
                           // Chunks are numbered from 0, so after a full reading count is their
                           // total: with chunks 0 to 4, asking for 7 reports 5 chunks. Returning
                           // false at the wanted chunk stops the reading there.
                           count = number + 1;
                           if (number != job.chunk) return true;
                           wanted = e;
                           found = true;
                           return false;
                       },
                       error))
            return false;
        if (!found) {
            *error = "no chunk " + std::to_string(job.chunk) + ": the document has " +
                     std::to_string(count) + (count == 1 ? " chunk" : " chunks");
            return false;
        }
        // The same session goes on to read the chunk a second time, now with a renderer.
        return render_chunk(job, session, wanted, job.chunk, info, out, error);
    }
    }
    return false;
}

// A file cut short (or grown) while it was read gave the filter an end
// where there was none: what was written is not its conversion.
bool render_checked(const Job &job, Input &input, const std::string &path, Output &out,
                    std::string *error) {
    // The file is checked only after a conversion that succeeded, so an earlier reason in *error
    // is not overwritten.
    return convert_into(job, input, path, out, error) && input.check_unchanged(error);
}

}  // namespace

bool convert_document(const Job &job, Input &input, const std::string &path, Output &out,
                      std::string *error) {
    if (job.output_encoding == nullptr) return render_checked(job, input, path, out, error);
    // The renderer writes UTF-8 into text, which passes it to the encoder, and the encoder writes
    // to out.
    Encoder encoder(*job.output_encoding, out);
    Output text(encoder);
    bool ok = render_checked(job, input, path, text, error);
    // What text still buffers must reach the encoder before finish() closes the conversion.
    text.flush();
    std::string why;
    // finish() runs even when the conversion failed, but its reason is reported only if there is
    // no earlier one.
    if (!encoder.finish(text.held(), &why) && ok) {
        *error = why;
        ok = false;
    }
    return ok;
}

bool render_chunk(const Job &job, Session &session, const ChunkEntry &entry, uint32_t number,
                  const DocumentInfo &info, Output &out, std::string *error) {
    // A decoder and renderer of its own, so nothing from an earlier reading in this session
    // carries over into the chunk's text.
    Decoder decoder(job.encoding);
    RenderContext context{out, decoder, job.options};
    auto renderer = job.format->make(context);
    renderer->begin_document(info);
    bool ok = session.read_chunk(entry, number, *renderer, error);
    renderer->end_document();
    return ok;
}

}  // namespace sc
