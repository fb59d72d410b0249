/*
 * Builds the two sides of a comparison and then makes it. One side replays a capture file through
 * the offline VoIP module and collects its messages; the other cuts the same file with editcap,
 * runs one tshark on each piece and reads the figures from the printed text. The comparison walks
 * both lists in step and carries sequence-number state from piece to piece. Trouble with the tools
 * goes back to the caller as text, while a capture that cannot be opened and mismatches become
 * gtest failures.
 */
#include "tshark_test_oracle.h"

#include "board_kit.h"
#include "messages.h"
#include "processes.h"
#include "voip_offline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <pcap/pcap.h>
#include <sstream>
#include <unistd.h>

namespace oracle {

namespace {

constexpr int TOOL_TIMEOUT_MS = 60000;

// Runs a tool; its standard output, or nothing when it failed.
bool run_tool(const std::string& tool, const std::vector<std::string>& args, std::string* out, std::string* failure)
{
    kit::Program program(tool, args);
    std::optional<int> status = program.wait(TOOL_TIMEOUT_MS);
    if (!status || *status != 0) {
        *failure = tool + " failed: " + program.err();
        return false;
    }
    *out = program.out();
    return true;
}

// readdir gives no particular order; sorting by name restores the order in time, since editcap
// puts a zero-padded running number after the prefix. A folder that cannot be opened gives an
// empty list.
std::vector<std::string> chunk_files(const std::string& folder)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind("chunk_", 0) == 0)
                files.push_back(folder + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The stream's row of `tshark -q -z rtp,streams`: start, end, source,
// port, destination, port, SSRC, payload, packets, lost, (percent), three
// deltas, three jitters, [problem mark].
bool parse_stream_row(const std::string& text, TsharkChunk* chunk)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // Passes over headings and the one-word sequence-number lines: a stream row has at least
        // 17 words, and its SSRC, w[6], begins with 0x. The percentage is w[10], so the deltas are
        // w[11] to w[13] and the jitters w[14] to w[16].
        if (w.size() < 17 || w[6].rfind("0x", 0) != 0)
            continue;
        chunk->packets = std::stoi(w[8]);
        chunk->lost = std::stoi(w[9]);
        chunk->min_jitter = std::stod(w[14]);
        chunk->max_jitter = std::stod(w[16]);
        return true;
    }
    return false;
}

} // namespace

std::string find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::vector<kit::RawMsg> replay_pcap_messages(const std::string& path, tEthmonParams params)
{
    std::vector<kit::RawMsg> results;
    init_messages_np();
    kit::SlotQueue queue(TEST_CTRL);
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    if (file == nullptr) {
        ADD_FAILURE() << "pcap_open_offline: " << errbuf;
        return results;
    }
    voip_offline_start(&params, pcap_datalink(file));
    pcap_pkthdr* header;
    const u_char* frame;
    while (pcap_next_ex(file, &header, &frame) == 1) {
        voip_offline_frame(&header->ts, header->caplen, frame);
        // Takes out what this frame produced before the next one goes in, so that messages do not
        // pile up over a long capture.
        while (std::optional<kit::RawMsg> msg = queue.read(0))
            results.push_back(*msg);
    }
    voip_offline_finish();
    voip_offline_stop();
    pcap_close(file);
    while (std::optional<kit::RawMsg> msg = queue.read(100))
        results.push_back(*msg);
    deinit_messages();
    return results;
}

std::vector<JbeInterval> replay_pcap(const std::string& path, tEthmonParams params)
{
    std::vector<JbeInterval> results;
    for (const kit::RawMsg& msg : replay_pcap_messages(path, params))
        results.push_back(decode_jbe_interval(msg));
    return results;
}

// *failure must be empty on entry, because the loop and the final check both read it as the sign
// of success. The result is all or nothing: one failed chunk clears the list.
std::vector<TsharkChunk> tshark_chunks(const std::string& path, uint16_t port, std::string* failure)
{
    std::vector<TsharkChunk> chunks;
    std::string tshark = find_tool("tshark");
    std::string editcap = find_tool("editcap");
    if (tshark.empty() || editcap.empty()) {
        *failure = "tshark and editcap are needed (scripts/setup installs them)";
        return chunks;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder_template[] = "/tmp/ethmon-chunks.XXXXXX";
    if (mkdtemp(folder_template) == nullptr) {
        *failure = "mkdtemp failed";
        return chunks;
    }
    std::string folder = folder_template;
    std::string out;
    // The capture need not hold any call signalling that would tell tshark which UDP port carries
    // RTP, so the port is named here.
    std::string decode_as = "udp.port==" + std::to_string(port) + ",rtp";
    if (run_tool(editcap, {"-i", "1", path, folder + "/chunk.pcap"}, &out, failure)) {
        // One tshark a chunk, all at once. One run gives both: the sequence
        // numbers packet by packet, then the stream's row.
        std::vector<std::unique_ptr<kit::Program>> runs;
        std::vector<std::string> files = chunk_files(folder);
        for (const std::string& file : files)
            runs.push_back(std::make_unique<kit::Program>(
                tshark, std::vector<std::string>{"-n", "-d", decode_as, "-T", "fields", "-e", "rtp.seq", "-z",
                                                 "rtp,streams", "-r", file}));
        for (size_t i = 0; i < runs.size() && failure->empty(); ++i) {
            std::optional<int> status = runs[i]->wait(TOOL_TIMEOUT_MS);
            out = runs[i]->out();
            TsharkChunk chunk;
            if (!status || *status != 0) {
                *failure = "tshark failed: " + runs[i]->err();
            } else if (!parse_stream_row(out, &chunk)) {
                *failure = "no RTP stream row in tshark's answer for " + files[i] + ":\n" + out;
            } else {
                std::istringstream lines(out);
                // The sequence numbers end where the statistics table opens with its ruler of
                // equal signs. A packet without an RTP header prints an empty line, which stoul
                // would throw on.
                for (std::string line; std::getline(lines, line) && line.find("=====") == std::string::npos;)
                    if (!line.empty())
                        chunk.seqs.push_back(uint16_t(std::stoul(line)));
                chunks.push_back(chunk);
            }
        }
    }
    // Runs after a failure too, and the files go first because rmdir removes only an empty folder.
    for (const std::string& file : chunk_files(folder))
        unlink(file.c_str());
    rmdir(folder.c_str());
    if (!failure->empty())
        chunks.clear();
    else if (chunks.empty())
        *failure = "no RTP packets in " + path;
    return chunks;
}

void expect_like_tshark(const std::vector<JbeInterval>& ours, const std::vector<TsharkChunk>& chunks,
                        bool converging)
{
    // A fatal assertion returns from the function, so ours[k] below stays within the list.
    ASSERT_EQ(ours.size(), chunks.size());
    std::deque<uint16_t> recent; // the accepted sequence numbers that make a duplicate
    bool have_highest = false;
    uint16_t highest = 0;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const TsharkChunk& chunk = chunks[k];
        int duplicates = 0;
        bool first = true;
        int gap = 0;
        for (uint16_t seq : chunk.seqs) {
            // A duplicate is left out before it can touch the highest number or use up the chunk's
            // first place.
            if (std::find(recent.begin(), recent.end(), seq) != recent.end()) {
                ++duplicates;
                continue;
            }
            // The 21 must equal the module's MAX_RECENT_SEQ_NUMS, or the two sides would disagree
            // on which repeats are duplicates.
            recent.push_front(seq);
            if (recent.size() > 21)
                recent.pop_back();
            // Numbers missing between the previous highest and this chunk's first new packet: 100
            // then 103 gives 2, and 65535 then 1 gives 1 across the wrap. A late packet gives a
            // negative gap: 100 then 99 gives -2.
            if (first && have_highest)
                gap = int(int16_t(uint16_t(seq - highest))) - 1;
            first = false;
            if (!have_highest || int16_t(uint16_t(seq - highest)) > 0)
                highest = seq;
            have_highest = true;
        }
        // With tshark's loss at -1, one duplicate and a gap of 2, the module should report -1 + 1
        // + 2 = 2.
        int expected_lost = std::max(0, chunk.lost + duplicates + gap);
        EXPECT_EQ(ours[k].packets, chunk.packets - duplicates) << "interval " << k << ": " << ours[k];
        EXPECT_EQ(int(ours[k].lost), expected_lost)
            << "interval " << k << ": tshark lost " << chunk.lost << ", duplicates " << duplicates
            << ", gap before the chunk " << gap << "; ours " << ours[k];
        // A tshark range of 2.3 to 4.1 ms accepts values from 1.3 to 5.1.
        EXPECT_GE(double(ours[k].jitter), chunk.min_jitter - 1.0) << "interval " << k;
        EXPECT_LE(double(ours[k].jitter), chunk.max_jitter + 1.0) << "interval " << k;
        if (converging) {
            EXPECT_LE(std::fabs(double(ours[k].jitter) - chunk.max_jitter), 1.0) << "interval " << k;
        }
    }
}

} // namespace oracle
