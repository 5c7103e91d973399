// The link's frame reader with inflation: any byte stream, fed in chunks whose sizes also
// come from the input. Fed in chunks, the reader must find exactly the frames it finds in the
// whole stream, and every packet it unpacks must pack and unpack back to the same bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "link/packet_codec.h"

namespace {

struct Step {
    SplitStatus split;
    std::string block;
};

// What the reader gives for the whole stream at once.
std::vector<Step> Reference(std::string_view stream)
{
    std::vector<Step> steps;
    for (;;) {
        std::string_view block;
        size_t frameSize = 0;
        const SplitStatus status = SplitFrame(stream, block, frameSize);
        steps.push_back({status, std::string(block)});
        if (status != SplitStatus::Frame)
            return steps;
        stream.remove_prefix(frameSize);
    }
}

void CheckPacketRoundTrip(const std::string& block)
{
    std::string packet;
    if (UnpackBlock(block, packet) != UnpackStatus::Ok)
        return;
    FUZZ_CHECK(!packet.empty() || GetU32(block.data() + 4) == 0);
    if (packet.empty())
        return;
    std::string frame;
    FUZZ_CHECK(FramePacket(packet, frame));
    std::string_view again;
    size_t frameSize = 0;
    FUZZ_CHECK(SplitFrame(frame, again, frameSize) == SplitStatus::Frame);
    FUZZ_CHECK(frameSize == frame.size());
    std::string back;
    FUZZ_CHECK(UnpackBlock(again, back) == UnpackStatus::Ok);
    FUZZ_CHECK(back == packet);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<size_t> chunks(in.ConsumeIntegralInRange<size_t>(1, 8));
    for (size_t& c : chunks)
        c = in.ConsumeIntegralInRange<size_t>(1, 512);
    const std::string stream = in.ConsumeRemainingBytesAsString();

    const std::vector<Step> reference = Reference(stream);
    for (const Step& step : reference) {
        if (step.split == SplitStatus::Frame)
            CheckPacketRoundTrip(step.block);
    }

    // The same stream through the accumulating buffer, a chunk at a time.
    FrameBuffer buffer;
    size_t at = 0;
    size_t next = 0;
    size_t turn = 0;
    bool stopped = false;
    while (at < stream.size() && !stopped) {
        const size_t n = std::min(chunks[turn++ % chunks.size()], stream.size() - at);
        buffer.Append(stream.data() + at, n);
        at += n;
        for (;;) {
            std::string_view block;
            const SplitStatus status = buffer.Next(block);
            if (status == SplitStatus::NeedMore)
                break;
            FUZZ_CHECK(next < reference.size());
            FUZZ_CHECK(reference[next].split == status);
            if (status == SplitStatus::Corrupt) {
                stopped = true; // the link drops the stream here
                break;
            }
            FUZZ_CHECK(reference[next].block == block);
            ++next;
        }
    }
    if (!stopped) {
        // Everything fed: the reader waits exactly where the whole stream stops.
        FUZZ_CHECK(next + 1 == reference.size());
        FUZZ_CHECK(reference[next].split == SplitStatus::NeedMore);
    }
    FUZZ_CHECK(buffer.Capacity() <= 2 * (kFramePrefixSize + size_t(kMaxWireBytes) + 512));
    return 0;
}
