// The reader's rule beside the rule before it, on modelled stray writes.
//
// The test kit's model of a queue's traffic (tests/kit/traffic_model.h):
// reads of 1 to 500 messages as the tasks send them, a third of them echoes,
// with 1 to 3 stray writes a read of one kind: 1-3 random bytes, zero runs of
// 1-300 bytes, 4-64 random bytes, 0xff runs of 1-300 bytes, or the first
// bytes of a message cut short. Every kind runs a fifth of the reads with the
// catalogue's types and as many again with a tenth of the messages of types
// it does not hold. Both rules read every read; per kind the messages
// written, lost (not read at their offset with their size) and forged (read
// where none was written), and the goal: lost + forged below 1 in 1,000
// written in every kind with the catalogue's types. The same per stray
// write: the stray writes after which each rule lost or forged a message
// (each such message laid to the stray write nearest to it), and the reads
// the reader read wrongly where its reading scores strictly more than the
// messages written, which the rule itself prefers. Then the time each rule
// takes on the same stored reads (the first of every kind), one warm-up run
// each and seven in turns, every run's reading checked against the first.
#include "bench_common.h"
#include "msg_reading.h"
#include "traffic_model.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const USAGE = "  --reads N   reads with the catalogue's types, a fifth a kind of stray write, and as many\n"
                          "              with a tenth of unknown types (default 250000)\n"
                          "  --seed S    the model's seed (default 54)\n";

constexpr long TIMED_READS_A_SHAPE = 200;
constexpr int TIMED_RUNS = 7;

struct Options {
    long reads = 250000;
    uint64_t seed = 54;
};

[[noreturn]] void refuse(const char* program, const char* what, const char* word)
{
    const char* name = strrchr(program, '/');
    fprintf(stderr, "%s: %s %s\n", name ? name + 1 : program, what, word);
    fprintf(stderr, "usage: %s [--help] [--reads N] [--seed S]\n%s", program, USAGE);
    exit(2);
}

bool parse_number(const char* text, unsigned long long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = strtoull(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0;
}

Options take_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0) {
            printf("usage: %s [--help] [--reads N] [--seed S]\n%s", argv[0], USAGE);
            exit(0);
        }
        bool reads = strcmp(word, "--reads") == 0;
        if (!reads && strcmp(word, "--seed") != 0)
            refuse(argv[0], word[0] == '-' ? "unknown option" : "unexpected argument", word);
        unsigned long long value = 0;
        if (i + 1 == argc || !parse_number(argv[i + 1], &value) || (reads && (value < kit::NOF_STRAY_KINDS || value > 100000000)))
            refuse(argv[0], reads ? "--reads wants a number of reads from 5 to 100000000, not" : "--seed wants a number, not",
                   i + 1 == argc ? "nothing" : argv[i + 1]);
        if (reads)
            options.reads = long(value);
        else
            options.seed = value;
        ++i;
    }
    return options;
}

std::string row_name(int kind, bool unknown)
{
    return std::string(kit::stray_kind_name(kit::StrayKind(kind))) + (unknown ? ", unknown types" : "");
}

// A line of the table per stray write: for each rule the stray writes after
// which it lost, forged, or did either, also per 1,000 stray writes; and
// the reads the reader read wrongly, with those that score more.
std::string per_write_line(const std::string& name, const kit::RuleTallies& t)
{
    auto per = [](uint64_t count, uint64_t of) { return kit::per_mille(count, of); };
    const kit::ReadingTally& r = t.reader;
    const kit::ReadingTally& b = t.before;
    char line[240];
    snprintf(line, sizeof line,
             "%-32s %8" PRIu64 " | %6" PRIu64 " %6" PRIu64 " %6" PRIu64 " (%5.1f %5.1f %5.1f) | %6" PRIu64 " (%5.1f) | %7" PRIu64
             " %7" PRIu64 " (%3.0f%%)",
             name.c_str(), r.stray_writes, r.strays_losing, r.strays_forging, r.strays_erring,
             per(r.strays_losing, r.stray_writes), per(r.strays_forging, r.stray_writes),
             per(r.strays_erring, r.stray_writes), b.strays_erring, per(b.strays_erring, b.stray_writes), r.wrong_reads,
             r.wrong_reads_scoring_more, r.wrong_reads == 0 ? 0.0 : 100.0 * double(r.wrong_reads_scoring_more) / double(r.wrong_reads));
    return line;
}

// The figures of every kind, with and without unknown types, and whether
// the goal holds; then the same per stray write.
void print_figures(const Options& options)
{
    long reads_a_kind = options.reads / kit::NOF_STRAY_KINDS;
    printf("stray_bytes: seed %" PRIu64 ", %ld reads a kind of stray write and variant\n", options.seed, reads_a_kind);
    printf("%s\n", kit::tallies_head().c_str());
    bool goal = true;
    kit::RuleTallies tallies[2][kit::NOF_STRAY_KINDS];
    kit::RuleTallies all[2];
    for (bool unknown : {false, true}) {
        for (int k = 0; k < kit::NOF_STRAY_KINDS; ++k) {
            kit::RuleTallies& t = tallies[unknown][k];
            t = kit::measure_traffic({kit::StrayKind(k), unknown}, options.seed, reads_a_kind);
            printf("%s\n", kit::tallies_line(row_name(k, unknown), t).c_str());
            fflush(stdout);
            if (!unknown && 1000 * (t.reader.lost + t.reader.forged) >= t.reader.written) {
                goal = false;
                printf("  ^ misses the goal\n");
            }
            all[unknown].reader += t.reader;
            all[unknown].before += t.before;
        }
        printf("%s\n", kit::tallies_line(unknown ? "all, a tenth unknown types" : "all, the catalogue's types", all[unknown]).c_str());
    }
    printf("stray_bytes: goal: the reader's lost + forged below 1 per 1,000 written in every kind with the "
           "catalogue's types: %s\n",
           goal ? "holds" : "DOES NOT HOLD");
    printf("stray_bytes: per stray write, the stray writes after which a message was lost, forged, or either (each "
           "such message laid to the stray write nearest to it); and the reads the reader read otherwise than "
           "written, with those whose reading scores strictly more than the messages written\n");
    printf("%-32s %8s | %-41s | %-14s | %s\n", "stray writes", "writes", "reader: lost, forged, either (per 1000)",
           "before: either", "reads wrong, scoring more");
    for (bool unknown : {false, true}) {
        for (int k = 0; k < kit::NOF_STRAY_KINDS; ++k)
            printf("%s\n", per_write_line(row_name(k, unknown), tallies[unknown][k]).c_str());
        printf("%s\n", per_write_line(unknown ? "all, a tenth unknown types" : "all, the catalogue's types", all[unknown]).c_str());
    }
}

// The messages of one rule's readings of all the stored reads, to check
// that every run read the same.
struct ReadingSum {
    uint64_t msgs = 0;
    uint64_t offsets = 0;
    bool operator==(const ReadingSum&) const = default;
};

void print_times(const Options& options)
{
    std::vector<kit::ModelRead> reads;
    size_t bytes = 0;
    for (bool unknown : {false, true})
        for (int k = 0; k < kit::NOF_STRAY_KINDS; ++k) {
            kit::TrafficModel model({kit::StrayKind(k), unknown}, options.seed);
            for (long i = 0; i < TIMED_READS_A_SHAPE; ++i) {
                model.next_read(reads.emplace_back());
                bytes += reads.back().bytes.size();
            }
        }
    std::vector<tMsgSpan> reading;
    tReadingRoom room;
    std::vector<int16_t> chains;
    auto run = [&](bool reader) {
        ReadingSum sum;
        bench::Clock::time_point start = bench::Clock::now();
        for (const kit::ModelRead& r : reads) {
            if (reader)
                read_msgs(r.bytes.data(), r.bytes.size(), reading, room);
            else
                kit::read_most_msgs_then_earliest_drop(r.bytes.data(), r.bytes.size(), reading, chains);
            sum.msgs += reading.size();
            for (const tMsgSpan& m : reading)
                sum.offsets += m.at;
        }
        return std::make_pair(bench::seconds_since(start), sum);
    };
    const char* names[2] = {"before", "reader"};
    ReadingSum first[2];
    std::vector<double> seconds[2];
    for (int side = 0; side < 2; ++side)
        first[side] = run(side == 1).second;
    for (int turn = 0; turn < TIMED_RUNS; ++turn)
        for (int i = 0; i < 2; ++i) {
            int side = (turn + i) % 2; // the side that goes first changes from turn to turn
            auto [s, sum] = run(side == 1);
            if (!(sum == first[side]))
                bench::mismatch("the %s rule read the same bytes otherwise in run %d", names[side], turn);
            seconds[side].push_back(s);
        }
    printf("stray_bytes: time on the same %zu stored reads (%ld of every kind and variant, %.1f MB), warm, median of "
           "%d (smallest .. largest):\n",
           reads.size(), TIMED_READS_A_SHAPE, double(bytes) / 1e6, TIMED_RUNS);
    const char* labels[2] = {"the most messages, then the earliest drop (before)", "the reader's read_msgs"};
    for (int side = 1; side >= 0; --side) {
        bench::Spread t = bench::spread(seconds[side]);
        printf("  %-52s %8.2f ms (%.2f .. %.2f), %6.2f us a read, %6.1f MB/s\n", labels[side], t.median * 1e3,
               t.min * 1e3, t.max * 1e3, t.median * 1e6 / double(reads.size()), double(bytes) / 1e6 / t.median);
    }
    printf("  the reader's time %.2fx the rule before's\n", bench::spread(seconds[1]).median / bench::spread(seconds[0]).median);
}

} // namespace

int main(int argc, char** argv)
{
    Options options = take_options(argc, argv);
    bench::print_load();
    bench::Clock::time_point start = bench::Clock::now();
    print_figures(options);
    printf("stray_bytes: figures in %.1f s\n", bench::seconds_since(start));
    print_times(options);
    bench::print_load();
    return 0;
}
