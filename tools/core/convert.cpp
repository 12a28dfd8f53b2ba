#include "convert.h"

#include "chunk_cache.h"
#include "escape.h"
#include "host.h"
#include "input.h"

namespace sc {

std::string display_name(const std::string &path) {
    if (path == "-") return "standard input";
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

namespace {

// One line of the chunk index: number, position, breaks, save area in hex
// (the 36 bytes as they lie in memory, in groups of four).
void write_entry(Output &out, const ChunkEntry &e, uint32_t number, bool json) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&e.save);
    if (json) {
        out.write("{\"chunk\":");
        out.udec(number);
        out.write(",\"position\":");
        out.udec(e.save.chunkPos);
        out.write(",\"breaks\":");
        out.udec(e.breaks);
        out.write(",\"save\":\"");
        for (size_t i = 0; i < sizeof e.save; ++i) out.hex2(bytes[i]);
        out.write("\"}\n");
        return;
    }
    out.udec(number);
    out.put(' ');
    out.udec(e.save.chunkPos);
    out.put(' ');
    out.udec(e.breaks);
    for (size_t i = 0; i < sizeof e.save; ++i) {
        if (i % 4 == 0) out.put(' ');
        out.hex2(bytes[i]);
    }
    out.put('\n');
}

// The complete index of the input in the cache, if it holds one that
// matches the input as it is now.
std::unique_ptr<ChunkIndex> cached_index(const Filter &filter, Input &input) {
    if (input.descriptor() < 0) return nullptr;
    std::string dir = cache_directory(false), why;
    FileIdentity id;
    if (dir.empty() || !file_identity(input.descriptor(), filter_stamp(filter), &id, &why))
        return nullptr;
    return ChunkIndex::load(dir, id, &why);
}

}  // namespace

bool convert_document(const Job &job, Input &input, const std::string &path, Output &out,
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
        renderer->end_document();
        return ok;
    }
    case Mode::list_chunks: {
        bool json = std::string_view(job.format->name) == "json";
        if (!json) {
            out.write("# chunks of '");
            trace_escape(name, out);
            out.write("': number, position, breaks, save area\n");
        }
        return session.read_document(
            nullptr,
            [&](const ChunkEntry &e, uint32_t number) {
                write_entry(out, e, number, json);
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
            count = cached->count();
            found = job.chunk < count && cached->get(job.chunk, &wanted);
            if (!found && job.chunk < count) {
                *error = "cannot read the chunk index " + cached->path();
                return false;
            }
        } else if (!session.read_document(
                nullptr,
                [&](const ChunkEntry &e, uint32_t number) {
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
        auto renderer = job.format->make(context);
        renderer->begin_document(info);
        bool ok = session.read_chunk(wanted, job.chunk, *renderer, error);
        renderer->end_document();
        return ok;
    }
    }
    return false;
}

}  // namespace sc
