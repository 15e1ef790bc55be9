/*
 * Builds a sample installation from seeded options, either whole in memory (standardSample) or
 * straight to disk (writeSample). Both run the generator in the same order: settings, conference
 * slots, one fill per slot, then users, so a change to the sequence in one belongs in the other
 * too. The fills also collect the planted facts and authors, which end up in a manifest made by
 * one shared formatter. Its base counts come from countsOf for a sample in memory and from the
 * writer otherwise.
 */
#include "sample/StandardSample.h"

#include <algorithm>
#include <exception>
#include <map>

#include "msgbase/MessageBase.h"
#include "sample/Content.h"
#include "sample/Writing.h"

namespace vellox::sample {

namespace {

// The manifest of a sample whose bases hold `counts` (by conference number;
// none for a conference without a database).
std::string manifest(std::string_view home, const std::string& version, uint8_t net, uint32_t seed,
                     bbs::DayNumber today, const std::vector<Conference>& conferences,
                     const std::map<uint16_t, BaseCounts>& counts, std::vector<Fact> facts,
                     const std::vector<Author>& authors) {
    // home must not be empty, since back() is taken below. "C:\WC" gives "C:\WC\MSGS\", and a root
    // "C:\" gives "C:\MSGS\" without a doubled backslash.
    const std::string h(home);
    const std::string messagePath = (h.back() == '\\' ? h : h + "\\") + "MSGS\\";
    std::string t = "# vellox-sample manifest: planted content of the installation\r\n";
    t += "installation\t" + h + "\t" + version + "\t" + std::to_string(net) + "\t" + std::to_string(seed) + "\t" +
         dateText(today) + "\t" + std::to_string(today) + "\r\n";
    for (const Conference& c : conferences) {
        const auto it = counts.find(c.number);
        const BaseCounts b = it == counts.end() ? BaseCounts{} : it->second;
        // The file name is dereferenced only when there is a database; a conference without one
        // shows "-" and zero counts.
        t += "conference\t" + std::to_string(c.number) + "\t" +
             (c.hasDatabase ? messagePath + *msgbase::conferenceFileName(c.number) : std::string("-")) + "\t" +
             std::to_string(b.entries) + "\t" + std::to_string(b.low) + "\t" + std::to_string(b.high) + "\t" +
             std::to_string(b.active) + "\t" + std::to_string(b.marked) + "\t" + std::to_string(c.maxMessages) +
             "\t" + c.name + "\r\n";
    }
    for (const Author& a : authors) {
        t += "author\t" + std::to_string(a.conference) + "\t" + a.name + "\t" + std::to_string(a.count) + "\t" +
             std::to_string(a.first) + "\t" + std::to_string(a.last) + "\t" + std::to_string(a.batchEnd) + "\r\n";
    }
    // Stable, so several facts about one message keep the order they were planted in.
    std::stable_sort(facts.begin(), facts.end(), [](const Fact& a, const Fact& b) {
        return a.conference != b.conference ? a.conference < b.conference : a.number < b.number;
    });
    for (const Fact& f : facts) {
        t += "message\t" + std::to_string(f.conference) + "\t" + std::to_string(f.number) + "\t" + f.kind + "\t" +
             std::to_string(f.other) + "\t" + f.note + "\r\n";
    }
    return t;
}

// Filled by position: duplicates first, then old.
content::BulkShares bulkShares(const Options& options) {
    return {options.bulkDuplicates, options.bulkOld};
}

}  // namespace

std::string dateText(bbs::DayNumber day) {
    // d goes in as the day number and comes back as the day of the month; y counts from 1900. So y
    // 95, m 3, d 7 gives "3/7/1995", without leading zeros.
    uint16_t y = 0, m = 0, d = day;
    bbs::dateOfDayNumber(y, m, d);
    return std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(1900 + y);
}

Sample standardSample(const Options& options) {
    const bbs::DayNumber today = options.today.value_or(0);
    Sample sample;
    Installation& inst = sample.installation;
    inst = content::settings(options.version, options.net, options.autonode, today);
    inst.conferences = content::conferenceSlots(options.messages);
    content::Generator generator(options.seed, today, options.messages, bulkShares(options));
    // c is an element of the sample that is passed along, so the conference vector must not grow
    // during this loop.
    for (Conference& c : inst.conferences) generator.fill(sample, c);
    generator.addUsers(inst);
    countNodeInfo(inst);
    return sample;
}

std::string manifestText(std::string_view home, const Options& options, const Sample& sample) {
    const Installation& inst = sample.installation;
    std::map<uint16_t, BaseCounts> counts;
    for (const Conference& c : inst.conferences)
        if (c.hasDatabase) counts[c.number] = countsOf(c);
    return manifest(home, inst.version, inst.netType, options.seed, inst.today, inst.conferences, counts,
                    sample.facts, sample.authors);
}

SampleResult writeSample(platform::FileSystem& fs, platform::Clock& clock, std::string_view home,
                         const Options& options, std::string_view manifestPath, const Progress& progress) {
    SampleResult result;
    // The limit applies to the full path, not to home as given, and is checked before the writer
    // exists.
    result.home = writing::fullHome(fs, home);
    if (result.home.size() > maxHomeLength) {
        result.usableHome = false;
        result.error = writing::homeTooLong(result.home);
        return result;
    }
    if (options.today) {
        result.today = *options.today;
    } else {
        // Read once, so a run that passes midnight still uses a single date.
        const platform::DosDate d = clock.date();
        result.today = bbs::dayNumber(d.year, d.month, d.day);
    }
    try {
        writing::Writer writer(fs, clock, progress);
        writer.begin(result.home);
        Sample sample;
        Installation& inst = sample.installation;
        inst = content::settings(options.version, options.net, options.autonode, result.today);
        inst.conferences = content::conferenceSlots(options.messages);
        content::Generator generator(options.seed, result.today, options.messages, bulkShares(options));
        const bool threads = writing::subjectThreads(options.version);
        std::map<uint16_t, BaseCounts> counts;
        writing::NodeCount nodeCount;
        // Each conference is generated, written and let go in turn.
        for (Conference& c : inst.conferences) {
            generator.fill(sample, c);
            if (c.hasDatabase) {
                // Counts and node totals have to be taken here, while the messages are still held.
                counts[c.number] = writer.messageBase(c, threads);
                nodeCount.add(c, result.today);
            }
            // clear() alone would keep the capacity. The slot itself stays, because the users, the
            // final files and the manifest still need it; facts and authors go on accumulating.
            c.messages.clear();
            c.messages.shrink_to_fit();
        }
        generator.addUsers(inst);
        writer.userBases(inst);
        // Comes from the running totals, as the messages countNodeInfo would need are gone; must
        // be set before finish.
        inst.nodeInfo = nodeCount.record();
        writer.finish(inst);
        result.conferenceSlots = inst.conferences.size();
        result.manifest = manifest(result.home, options.version, options.net, options.seed, result.today,
                                   inst.conferences, counts, std::move(sample.facts), sample.authors);
        // If this write fails, error is set although result.manifest is already filled, so success
        // is judged by error alone.
        if (!manifestPath.empty()) writer.file(std::string(manifestPath), result.manifest);
    } catch (const writing::Failure& f) {
        result.error = f.text();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace vellox::sample
