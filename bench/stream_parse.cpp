// Throughput of the stream reader: typical traffic (chat messages, presences,
// roster results of 500 items) fed in receive-sized chunks to a stream
// reader, every stanza built as a tree, wrapped and dropped.
// The baseline is expat with empty handlers over the same bytes and chunks.
// Both are timed by this thread's processor time as well as the wall clock:
// on a shared machine the wall clock also counts the time other programs
// take, which says nothing about the reader.
//
//   stream_parse [megabytes]    (default 64)

#include "protocol/stream_reader.h"
#include "protocol/xmlnode.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expat.h>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// Builds one client stream in memory, then takes five rounds of parsing it with a bare expat
// parser and then through the stream reader, both fed the same 4095-byte slices. The reader's
// stanza callback counts each stanza and drops its node, and main fails the run when that count
// differs from the number traffic() generated. Stopwatch takes wall and thread processor time when
// it is constructed, and elapsed() subtracts them. Resident memory is read midway and at the end
// of the reader run with the least processor time; peak memory comes from getrusage.
constexpr size_t chunk = 4095;

// One roster result of 500 items; item i goes in Work when i is a multiple of 3 and in Friends
// otherwise, and each name carries an escaped ampersand the reader must decode.
std::string roster_result(int serial) {
    std::string s = "<iq type='result' id='r" + std::to_string(serial) +
                    "' to='me@example.org/Palavero'><query xmlns='jabber:iq:roster'>";
    for (int i = 0; i < 500; ++i) {
        s += "<item jid='contact" + std::to_string(i) +
             "@example.org' name='Contact &amp; Friend " + std::to_string(i) +
             "' subscription='both'><group>" + (i % 3 ? "Friends" : "Work") + "</group></item>";
    }
    return s + "</query></iq>";
}

// The stream header is never closed, so neither parser reaches the end of the document. Stanzas
// are appended until the text reaches the wanted size, so it overshoots by at most one stanza.
// Index 0 and every 200th index is a roster result; of the rest, multiples of 3 are presences and
// the others messages, e.g. i=1 message, i=3 presence, i=600 roster.
std::string traffic(size_t megabytes, size_t* stanzas) {
    std::string s =
        "<?xml version='1.0'?><stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
        "xmlns='jabber:client' from='example.org' id='bench'>";
    const size_t want = megabytes * 1024 * 1024;
    size_t count = 0;
    for (int i = 0; s.size() < want; ++i) {
        std::string n = std::to_string(i);
        if (i % 200 == 0) {
            s += roster_result(i);
        } else if (i % 3 == 0) {
            // The whitespace after each presence lies between stanzas and must not produce a
            // delivery.
            s += "<presence from='contact" + n +
                 "@example.org/Home'><status>Away for a while</status>"
                 "<show>away</show><priority>1</priority></presence> \t ";
        } else {
            s += "<message from='contact" + n +
                 "@example.org/Home' to='me@example.org/Palavero' "
                 "type='chat' id='m" +
                 n + "'><thread>t" + n +
                 "</thread><body>Hello there, this is "
                 "message " +
                 n +
                 " &lt;with&gt; a line\nand a second line of ordinary chat text."
                 "</body><x xmlns='jabber:x:event'><composing/></x></message>";
        }
        // Each iteration appends exactly one stanza, so count is the number of deliveries the
        // reader must make.
        ++count;
    }
    *stanzas = count;
    return s;
}

// The second field of statm is resident pages, converted to kB by the page size; it stays 0 if the
// file cannot be read.
long rss_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Both start at 1e9 so the first std::min in main takes any real measurement.
struct Seconds {
    double wall = 1e9;
    double cpu = 1e9;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Stopwatch {
  public:
    Seconds elapsed() const {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count(),
                thread_cpu_seconds() - cpu_};
    }

  private:
    std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
    double cpu_ = thread_cpu_seconds();
};

// A global because drop_stanza gets no context of its own; main resets it before each reader run.
size_t delivered = 0;
void drop_stanza(void*, stanza s) {
    ++delivered;
    xmlnode_drop(s->node);
}

struct Run {
    Seconds seconds;
    long rss_half_kb;
    long rss_end_kb;
};

// Creating the reader happens before the stopwatch starts, and freeing it happens after elapsed(),
// so neither is timed. A non-zero result from a feed ends the whole process.
Run through_reader(const std::string& bytes) {
    stream_reader reader = stream_reader_new(nullptr, nullptr, drop_stanza, nullptr);
    Run run{};
    const Stopwatch watch;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        size_t n = std::min(chunk, bytes.size() - at);
        if (stream_reader_feed(reader, bytes.data() + at, int(n)) != 0) {
            std::fprintf(stderr, "the stream ended at byte %zu\n", at);
            std::exit(1);
        }
        // Sampled once, at the first slice starting at or past the middle of the input.
        if (!run.rss_half_kb && at >= bytes.size() / 2)
            run.rss_half_kb = rss_kb();
    }
    run.seconds = watch.elapsed();
    run.rss_end_kb = rss_kb();
    stream_reader_free(reader);
    return run;
}

void XMLCALL no_start(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL no_end(void*, const XML_Char*) {}
void XMLCALL no_text(void*, const XML_Char*, int) {}

Seconds through_bare_expat(const std::string& bytes) {
    XML_Parser parser = XML_ParserCreate(nullptr);
#if PALAVERO_EXPAT_HAS_REPARSE_DEFERRAL
    // Set up as the stream reader sets up its parser, so that the two parse
    // the same way and only the handlers differ.
    XML_SetReparseDeferralEnabled(parser, XML_FALSE);
#endif
    XML_SetElementHandler(parser, no_start, no_end);
    XML_SetCharacterDataHandler(parser, no_text);
    const Stopwatch watch;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        size_t n = std::min(chunk, bytes.size() - at);
        // The final flag stays false throughout, as with the reader, since the stream is never
        // closed.
        if (XML_Parse(parser, bytes.data() + at, int(n), XML_FALSE) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(parser)));
            std::exit(1);
        }
    }
    const Seconds seconds = watch.elapsed();
    XML_ParserFree(parser);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 64;
    if (megabytes < 1)
        megabytes = 1;
    size_t stanzas = 0;
    const std::string bytes = traffic(megabytes, &stanzas);
    const double mb = double(bytes.size()) / (1024.0 * 1024.0);

    // The two take turns, five times each; each side's best run counts, as
    // the least disturbed.
    Seconds bare, ours;
    Run best{};
    for (int round = 0; round < 5; ++round) {
        const Seconds b = through_bare_expat(bytes);
        bare = {std::min(bare.wall, b.wall), std::min(bare.cpu, b.cpu)};
        delivered = 0;
        Run run = through_reader(bytes);
        if (delivered != stanzas) {
            std::fprintf(stderr, "delivered %zu of %zu stanzas\n", delivered, stanzas);
            return 1;
        }
        // Compared against ours before ours is lowered below, so best ends as the run with the
        // least processor time.
        if (run.seconds.cpu < ours.cpu)
            best = run;
        ours = {std::min(ours.wall, run.seconds.wall), std::min(ours.cpu, run.seconds.cpu)};
    }

    std::printf("input:                %.1f MB, %zu stanzas, fed in %zu-byte chunks\n", mb, stanzas,
                chunk);
    std::printf("bare expat:           %.1f MB/s (processor time), %.1f MB/s (wall clock)\n",
                mb / bare.cpu, mb / bare.wall);
    std::printf("stream reader:        %.1f MB/s (processor time), %.1f MB/s (wall clock), "
                "%.0f stanzas/s\n",
                mb / ours.cpu, mb / ours.wall, double(stanzas) / ours.cpu);
    // Bare time over reader time, so a value above 1 means the reader was faster than bare expat.
    std::printf("ratio reader/expat:   %.2f by processor time (goal >= 0.85), %.2f by wall clock\n",
                bare.cpu / ours.cpu, bare.wall / ours.wall);
    std::printf("RSS at half / at end: %ld kB / %ld kB\n", best.rss_half_kb, best.rss_end_kb);
    std::printf("peak RSS:             %ld kB (input held in memory: %.0f kB)\n", peak_rss_kb(),
                double(bytes.size()) / 1024.0);
    return 0;
}
