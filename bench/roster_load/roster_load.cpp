// Loads a big roster into a visible roster window the way a session does:
// a roster result of 20,000 contacts in 50 groups, parsed by the stream
// reader on a reader thread and applied with ApplyRosterItems; then 20,000
// available presences and 20,000 status changes through ApplyPresence, the
// one model call the dispatcher makes per presence. Each step is timed until
// the tree shows its last change. Presences go in blocks of 1,000 so that
// the cost per presence early and late in the load can be compared; a
// roster that keeps pace shows a ratio near 1. A naive variant that rebuilds
// the tree after every presence is timed on a sample in the same run, for
// comparison.
//
// Memory: the heap the roster keeps per contact, for the model alone (a
// model without a window, loaded with the same items and presences) and for
// the model with the window and its tree.
//
// The stream reader ends a stream whose stanza passes its size limit; when
// it refuses the one big result, the items go in as several results instead
// (through the same reader), and the output says so.
//
//   roster_load [contacts] [naive sample] [groups]   (20000, 5 and 50 by default)

#include <QApplication>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "roster/roster_dispatch.h"
#include "roster/roster_names.h"
#include "roster/roster_stanzas.h"
#include "ui/MRosterWnd.h"
#include "ui/ProgramModule.h"
#include "ui/pane_frame.h"

namespace {

using Clock = std::chrono::steady_clock;
int kGroups = 50; // the third argument
constexpr int kBlock = 1000;
constexpr int kItemsPerPart = 2000; // when the whole result is refused

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of the whole process (both threads), which a busy machine
// inflates less than the wall clock.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Bytes the heap has handed out and not had back.
double heap_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

std::string jid_of(int i) {
    return "contact" + std::to_string(i) + "@example.org";
}

std::vector<RosterItemFields> roster_items(int first, int last) {
    std::vector<RosterItemFields> items;
    for (int i = first; i < last; ++i)
        items.push_back({jid_of(i), "Contact " + std::to_string(i),
                         "Group " + std::to_string(i % kGroups), "both"});
    return items;
}

size_t contacts_held(const MJabberRoster& model) {
    size_t held = 0;
    for (const MRosterGroup& g : model.GetGroups())
        held += g.entries.size();
    return held;
}

// The roster as the server sends it, through the stream reader. Answers
// false when the reader refused the one result (and loads nothing).
bool load_whole(MJabberRoster& model, const std::string& result) {
    ServerBytes server;
    for (stanza s : server.feed(result))
        ApplyRosterItems(model, s);
    return contacts_held(model) > 0;
}

void load_in_parts(MJabberRoster& model, int contacts) {
    ServerBytes server;
    for (int first = 0; first < contacts; first += kItemsPerPart)
        for (stanza s : server.feed(roster_iq_text(
                 STYPE_RESULT, roster_items(first, std::min(contacts, first + kItemsPerPart)))))
            ApplyRosterItems(model, s);
}

void presences(MJabberRoster& model, int first, int last,
               const std::function<std::string(int)>& status) {
    for (int i = first; i < last; ++i)
        model.ApplyPresence(jid_of(i) + "/home", status(i), true);
}

std::string away(int i) {
    return "Away " + std::to_string(i);
}

std::string no_status(int) {
    return std::string();
}

// Runs `work` on a reader thread while this (the user-interface) thread
// turns the message loop, and answers the milliseconds until the work is
// done and the window has carried out and painted every change.
double timed_on_reader(MRosterWnd& wnd, const std::function<void()>& work) {
    const Clock::time_point start = Clock::now();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        work();
        done = true;
    });
    while (!done || wnd.Updates().Pending() > 0)
        wnd_process_pending();
    reader.join();
    wnd_process_pending(); // the last changes are painted
    return ms_since(start);
}

struct Blocks {
    std::vector<double> wallMs; // per block, until the tree shows it
    std::vector<double> cpuMs;  // processor time of both threads per block
};

// Presences for contacts [0, count) in blocks, each timed.
Blocks presence_blocks(MJabberRoster& model, MRosterWnd& wnd, int count,
                       const std::function<std::string(int)>& status) {
    Blocks blocks;
    for (int first = 0; first < count; first += kBlock) {
        const int last = std::min(count, first + kBlock);
        const double cpu = cpu_ms();
        blocks.wallMs.push_back(
            timed_on_reader(wnd, [&] { presences(model, first, last, status); }));
        blocks.cpuMs.push_back(cpu_ms() - cpu);
    }
    return blocks;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return s;
}

bool shows(MRosterWnd& wnd, int contact, const std::u16string& text) {
    const std::string group = "Group " + std::to_string(contact % kGroups);
    for (TreeItemHandle c = tree_next(wnd.Tree(), wnd.FindGroupItem(group), TVGN_CHILD); c;
         c = tree_next(wnd.Tree(), c, TVGN_NEXT))
        if (tree_text(wnd.Tree(), c) == text)
            return true;
    return false;
}

struct ModelAlone {
    double loadMs = 0, presencesMs = 0, bytesPerContact = 0;
};

// A model without a window, loaded with the contacts and their presences:
// its time, and the heap it keeps per contact.
ModelAlone model_alone(int contacts) {
    ModelAlone out;
    const double before = heap_bytes();
    MJabberRoster model;
    model.AddDefaultGroups();
    Clock::time_point start = Clock::now();
    load_in_parts(model, contacts);
    out.loadMs = ms_since(start);
    start = Clock::now();
    presences(model, 0, contacts, away);
    out.presencesMs = ms_since(start);
    malloc_trim(0);
    out.bytesPerContact = (heap_bytes() - before) / contacts;
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int contacts = argc > 1 ? std::max(kBlock, std::atoi(argv[1])) : 20000;
    const int naiveSample = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    kGroups = argc > 3 ? std::max(1, std::atoi(argv[3])) : kGroups;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    wnd_init(argc, argv);

    const ModelAlone alone = model_alone(contacts);

    MJabberRoster model;
    MWndGroup group;
    PaneFrame frame(&group, u"BENCHFRAME", 320, 640);
    frame.Create(nullptr, 0, 0);
    MRosterWnd wnd(&model, ProgramModule(), &group, "", -1);
    wnd.Create(&frame, 0, 222);
    model.AddDefaultGroups();
    wnd.Show();
    wnd_process_pending();
    malloc_trim(0);
    const double heapBefore = heap_bytes();

    const std::string result = roster_iq_text(STYPE_RESULT, roster_items(0, contacts));
    std::printf("roster_load: %d contacts in %d groups, presences in blocks of %d\n", contacts,
                kGroups, kBlock);
    const double cpuStart = cpu_ms();
    bool whole = false;
    double load = timed_on_reader(wnd, [&] { whole = load_whole(model, result); });
    if (!whole) {
        std::printf("  the stream reader refused the roster result of %zu bytes (its stanza "
                    "limit);\n  the items go in as results of %d items instead\n",
                    result.size(), kItemsPerPart);
        load = timed_on_reader(wnd, [&] { load_in_parts(model, contacts); });
    }
    if (contacts_held(model) != size_t(contacts)) {
        std::printf("  the model holds %zu of %d contacts\n", contacts_held(model), contacts);
        return 1;
    }
    std::printf("  model alone: items %.1f ms, presences %.1f ms\n", alone.loadMs,
                alone.presencesMs);
    std::printf("  roster items:               %8.1f ms\n", load);

    const Blocks online = presence_blocks(model, wnd, contacts, no_status);
    std::printf("  available presences:        %8.1f ms\n", sum(online.wallMs));
    const double goal = load + sum(online.wallMs);
    std::printf("  items and presences shown:  %8.1f ms (goal: under 2000 ms)\n", goal);
    const Blocks status = presence_blocks(model, wnd, contacts, away);
    std::printf("  status changes:             %8.1f ms\n", sum(status.wallMs));
    const double total = goal + sum(status.wallMs);
    std::printf("  total:                      %8.1f ms (processor time %.1f ms)\n", total,
                cpu_ms() - cpuStart);

    for (const auto& [name, blocks] : {std::pair{"available", online}, {"status", status}}) {
        std::printf("  %-9s blocks (ms per presence):", name);
        for (double b : blocks.wallMs)
            std::printf(" %.4f", b / kBlock);
        std::printf("\n");
    }
    // The first 1000 presences against the last 1000; the processor time
    // of the same blocks is less moved by whatever else the machine runs.
    const double first = online.wallMs.front() / kBlock, last = status.wallMs.back() / kBlock;
    const double firstCpu = online.cpuMs.front() / kBlock, lastCpu = status.cpuMs.back() / kBlock;
    std::printf("  per presence: first 1000 %.4f ms, last 1000 %.4f ms, last/first %.2f "
                "(processor time: %.4f, %.4f, %.2f)\n",
                first, last, last / first, firstCpu, lastCpu, lastCpu / firstCpu);

    const bool right = shows(wnd, 0, u"Contact 0 (Away 0)") &&
                       shows(wnd, contacts - 1,
                             roster_wide("Contact " + std::to_string(contacts - 1) + " (Away " +
                                         std::to_string(contacts - 1) + ")"));
    std::printf("  tree shows the last status of the first and last contact: %s\n",
                right ? "yes" : "NO");

    malloc_trim(0);
    const double allPerContact = (heap_bytes() - heapBefore) / contacts;
    std::printf("  heap per contact: model %.0f bytes; model, window and tree %.0f bytes "
                "(%.2f KiB)\n",
                alone.bytesPerContact, allPerContact, allPerContact / 1024.0);

    // Naive: every presence rebuilds the contact groups from the model.
    const Clock::time_point naiveStart = Clock::now();
    for (int i = 0; i < naiveSample; ++i) {
        model.ApplyPresence(jid_of(i) + "/home", "Naive " + std::to_string(i), true);
        wnd.Updates().Discard(); // the rebuild below shows the change instead
        wnd.Rebuild(false);
        wnd_process_pending();
    }
    const double naivePer = ms_since(naiveStart) / naiveSample;
    std::printf("  naive rebuild per presence: %.1f ms per presence (over %d), so about %.1f s "
                "for %d presences, %.0fx the batched cost\n",
                naivePer, naiveSample, naivePer * contacts / 1000.0, contacts,
                naivePer / ((sum(online.wallMs) + sum(status.wallMs)) / (2.0 * contacts)));

    wnd.Close();
    frame.Close();
    return right ? 0 : 1;
}
