// Loads a big roster into a visible roster window the way a session does:
// a roster result of 5,000 contacts in 50 groups, parsed by the stream
// reader on a reader thread and applied with ApplyRosterItems; then 5,000
// available presences and 5,000 status changes, through the model calls the
// dispatcher makes. Each step is timed until the tree shows its last change.
// Presences go in blocks of 1,000 so that the cost per presence early and
// late in the load can be compared; a roster that keeps pace shows a ratio
// near 1. A naive variant that rebuilds the tree after every presence is
// timed on a sample in the same run, for comparison.
//
//   roster_load [contacts] [naive sample]   (5000 and 50 by default)

#include <QApplication>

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
constexpr int kGroups = 50;
constexpr int kBlock = 1000;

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

std::string jid_of(int i) {
    return "contact" + std::to_string(i) + "@example.org";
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

// Presences for contacts [0, count) in blocks; answers the time of each block.
std::vector<double> presence_blocks(MJabberRoster& model, MRosterWnd& wnd, int count,
                                    const std::function<std::string(int)>& status) {
    std::vector<double> blocks;
    for (int first = 0; first < count; first += kBlock) {
        const int last = std::min(count, first + kBlock);
        blocks.push_back(timed_on_reader(wnd, [&] {
            for (int i = first; i < last; ++i)
                model.ApplyPresence(jid_of(i) + "/home", status(i), true);
        }));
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

} // namespace

int main(int argc, char** argv) {
    const int contacts = argc > 1 ? std::max(kBlock, std::atoi(argv[1])) : 5000;
    const int naiveSample = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    wnd_init(argc, argv);

    MJabberRoster model;
    MWndGroup group;
    PaneFrame frame(&group, u"BENCHFRAME", 320, 640);
    frame.Create(nullptr, 0, 0);
    MRosterWnd wnd(&model, ProgramModule(), &group, "", -1);
    wnd.Create(&frame, 0, 222);
    model.AddDefaultGroups();
    wnd.Show();
    wnd_process_pending();

    std::vector<RosterItemFields> items;
    for (int i = 0; i < contacts; ++i)
        items.push_back({jid_of(i), "Contact " + std::to_string(i),
                         "Group " + std::to_string(i % kGroups), "both"});
    const std::string result = roster_iq_text(STYPE_RESULT, items);

    std::printf("roster_load: %d contacts in %d groups, presences in blocks of %d\n", contacts,
                kGroups, kBlock);
    const double cpuStart = cpu_ms();
    const double load = timed_on_reader(wnd, [&] {
        ServerBytes server;
        for (stanza s : server.feed(result))
            ApplyRosterItems(model, s);
    });
    std::printf("  roster result (%zu bytes): %8.1f ms\n", result.size(), load);
    size_t held = 0;
    for (const MRosterGroup& g : model.GetGroups())
        held += g.entries.size();
    if (held != size_t(contacts)) {
        // The stream reader ends a stream whose stanza passes its size limit.
        std::printf("  the model holds %zu of %d contacts: the roster result was not accepted\n",
                    held, contacts);
        return 1;
    }

    const std::vector<double> online =
        presence_blocks(model, wnd, contacts, [](int) { return std::string(); });
    std::printf("  available presences:        %8.1f ms\n", sum(online));
    const std::vector<double> status =
        presence_blocks(model, wnd, contacts, [](int i) { return "Away " + std::to_string(i); });
    std::printf("  status changes:             %8.1f ms\n", sum(status));
    const double total = load + sum(online) + sum(status);
    std::printf("  total:                      %8.1f ms (processor time %.1f ms)\n", total,
                cpu_ms() - cpuStart);

    for (const auto& [name, blocks] : {std::pair{"available", online}, {"status", status}}) {
        std::printf("  %-9s blocks (ms per presence):", name);
        for (double b : blocks)
            std::printf(" %.4f", b / kBlock);
        std::printf("\n");
    }
    const double first = online.front() / kBlock, last = status.back() / kBlock;
    std::printf("  per presence: first 1000 %.4f ms, last 1000 %.4f ms, last/first %.2f\n", first,
                last, last / first);

    const bool right = shows(wnd, 0, u"Contact 0 (Away 0)") &&
                       shows(wnd, contacts - 1,
                             roster_wide("Contact " + std::to_string(contacts - 1) + " (Away " +
                                         std::to_string(contacts - 1) + ")"));
    std::printf("  tree shows the last status of the first and last contact: %s\n",
                right ? "yes" : "NO");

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
                naivePer / ((sum(online) + sum(status)) / (2.0 * contacts)));

    wnd.Close();
    frame.Close();
    return right ? 0 : 1;
}
