#pragma once

// A WebM file as libwebm's parser reads it: every element with its position, and the values the
// tests check. Thread affinity: none (a plain value).

#include <webm/dom_types.h>
#include <webm/id.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::test {

struct ParsedElement {
    webm::Id id;
    uint64_t position; // of the element's header
    uint32_t headerSize;
    uint64_t size; // of the body; webm::kUnknownElementSize when open
};

struct ParsedBlock {
    uint64_t track;
    int64_t time; // cluster timecode + the block's relative timecode
    bool key;
    uint64_t position;
    uint64_t clusterPosition;
    std::vector<uint8_t> data;
};

struct ParsedCluster {
    uint64_t position;
    uint64_t timecode;
};

struct ParsedWebm {
    bool parsedOk{false};
    std::string status;
    webm::Ebml ebml;
    webm::Info info;
    std::vector<webm::Seek> seeks;
    std::vector<webm::TrackEntry> tracks;
    std::vector<ParsedCluster> clusters;
    std::vector<ParsedBlock> blocks;
    std::vector<webm::CuePoint> cues;
    std::vector<ParsedElement> elements;
    uint64_t segmentDataStart{0};

    const ParsedElement* first(webm::Id id) const;
    const webm::TrackEntry* track(uint64_t number) const;
    std::vector<const ParsedBlock*> blocksOf(uint64_t track) const;
};

ParsedWebm parseWebmFile(const std::string& path);

} // namespace zorva::test
