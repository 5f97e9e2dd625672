/*
 * Runs a WebM file through libwebm's parser and stores what the callbacks report, in file order,
 * in one ParsedWebm value. parseWebmFile() opens the file and feeds the parser, which calls the
 * Collector; the Collector writes straight into the result. The callbacks build on one another: a
 * block takes its time from the latest cluster, and frame bytes go into the latest block. Failures
 * end up in parsedOk and status rather than in an exception, and the lookups return pointers into
 * the result.
 */
#include "parsed_webm.h"

#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/webm_parser.h>

#include <cstdio>

namespace zorva::test {

namespace {

class Collector : public webm::Callback {
public:
    explicit Collector(ParsedWebm& out) : m_out(out) {}

    // Records the bare element, in addition to the typed callbacks below. kRead makes the parser
    // go into the element; kSkip would pass over its body and the callbacks for its contents.
    webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override
    {
        m_out.elements.push_back({metadata.id, metadata.position, metadata.header_size, metadata.size});
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) override
    {
        m_out.ebml = ebml;
        return ok();
    }
    webm::Status OnSegmentBegin(const webm::ElementMetadata& metadata, webm::Action* action) override
    {
        // Seek and cue positions in WebM count from the start of the segment's body, not of the
        // file. With a header of 12 bytes at offset 40 this is 52, and a stored position of 100
        // means file offset 152.
        m_out.segmentDataStart = metadata.position + metadata.header_size;
        *action = webm::Action::kRead;
        return ok();
    }
    webm::Status OnSeek(const webm::ElementMetadata&, const webm::Seek& seek) override
    {
        m_out.seeks.push_back(seek);
        return ok();
    }
    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override
    {
        m_out.info = info;
        return ok();
    }
    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override
    {
        m_out.tracks.push_back(entry);
        return ok();
    }
    webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster,
                                webm::Action* action) override
    {
        m_out.clusters.push_back({metadata.position, cluster.timecode.value()});
        *action = webm::Action::kRead;
        return ok();
    }
    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata& metadata, const webm::SimpleBlock& block,
                                    webm::Action* action) override
    {
        // Needs a cluster already recorded by OnClusterBegin().
        const ParsedCluster& cluster = m_out.clusters.back();
        // A block's timecode is signed and relative to its cluster: in a cluster at 1000, a block
        // at -20 gets time 980. The empty data is filled in by OnFrame().
        m_out.blocks.push_back({block.track_number, static_cast<int64_t>(cluster.timecode) + block.timecode, block.is_key_frame, metadata.position, cluster.position, {}});
        *action = webm::Action::kRead;
        return ok();
    }
    // Reads the frame into the block recorded last. A read may return fewer bytes than asked for,
    // so the loop continues from where it stopped: of 1000 bytes with 600 read, 400 remain and the
    // next read goes to offset 600.
    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader, uint64_t* remaining) override
    {
        std::vector<uint8_t>& data = m_out.blocks.back().data;
        data.resize(metadata.size);
        while (*remaining > 0) {
            uint64_t read = 0;
            const uint64_t offset = metadata.size - *remaining;
            webm::Status status = reader->Read(static_cast<std::size_t>(*remaining), data.data() + offset, &read);
            *remaining -= read;
            // A partial read is progress and not a failure; other statuses that are not ok end the
            // parse.
            if (!status.ok() && status.code != webm::Status::kOkPartial)
                return status;
            // A read that succeeds without giving a byte would keep the loop going for ever, so it
            // is reported as the end of the file.
            if (read == 0 && *remaining > 0)
                return webm::Status(webm::Status::kEndOfFile);
        }
        return ok();
    }
    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& point) override
    {
        m_out.cues.push_back(point);
        return ok();
    }

private:
    static webm::Status ok() { return webm::Status(webm::Status::kOkCompleted); }
    ParsedWebm& m_out;
};

} // namespace

// Finds the first such element in file order, at whatever depth, or returns null. The pointer
// refers into the elements vector and is good while that vector is neither changed nor destroyed.
const ParsedElement* ParsedWebm::first(webm::Id id) const
{
    for (const ParsedElement& element : elements)
        if (element.id == id)
            return &element;
    return nullptr;
}

// Looks up the number stored in the track entry, not its index in the list; null when no entry has
// it.
const webm::TrackEntry* ParsedWebm::track(uint64_t number) const
{
    for (const webm::TrackEntry& entry : tracks)
        if (entry.track_number.value() == number)
            return &entry;
    return nullptr;
}

// Keeps file order and gives an empty list for an unknown track. The pointers refer into the
// blocks vector, so the ParsedWebm has to outlive the list.
std::vector<const ParsedBlock*> ParsedWebm::blocksOf(uint64_t trackNumber) const
{
    std::vector<const ParsedBlock*> result;
    for (const ParsedBlock& block : blocks)
        if (block.track == trackNumber)
            result.push_back(&block);
    return result;
}

ParsedWebm parseWebmFile(const std::string& path)
{
    ParsedWebm parsed;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        // parsedOk keeps its default of false, so callers can tell this case without reading the
        // text.
        parsed.status = "cannot open " + path;
        return parsed;
    }
    webm::FileReader reader(file); // closes the file
    Collector collector(parsed);
    webm::WebmParser parser;
    // Runs through the whole file unless a status stops it. What was collected up to that point
    // stays in the result, so check parsedOk before relying on the lists being complete.
    const webm::Status status = parser.Feed(&collector, &reader);
    parsed.parsedOk = status.completed_ok();
    parsed.status = "status " + std::to_string(status.code);
    return parsed;
}

} // namespace zorva::test
