/*
 * Builds sample conferences, messages and a conference-free installation in memory, derives counts
 * from the messages held, and writes the result under a home directory. A caller adds conferences
 * and messages to the installation, then has the node record counted, since the writing here takes
 * the installation as const and does not refresh it. Failures thrown during writing come back as
 * text.
 */
#include "sample/Installation.h"

#include <exception>

#include "msgbase/MessageBase.h"
#include "sample/Content.h"
#include "sample/Writing.h"

namespace vellox::sample {

Conference newConference(uint16_t number, std::string name, uint16_t maxMessages, bool hasDatabase) {
    Conference c;
    c.number = number;
    c.name = std::move(name);
    c.maxMessages = maxMessages;
    c.hasDatabase = hasDatabase;
    // Tests c.name because name has already been moved from.
    c.settings = setup::newConferenceSettings(number, c.name.empty());
    c.settings.daysToKeep = content::daysToKeep;
    return c;
}

Message newMessage(uint16_t number, std::string from, bbs::DayNumber date, uint16_t flags) {
    Message m;
    m.number = number;
    m.from = std::move(from);
    m.to = "ALL";
    m.subject = "Subject " + std::to_string(number);
    m.date = date;
    // Number 1 gives 28860, which is 8:01; number 960 reaches 86400 and wraps to 0, midnight of
    // the same date.
    m.time = (8 * 3600 + number * 60) % 86400;
    m.flags = flags;
    m.text = "Text of message " + std::to_string(number) + ".\r";
    return m;
}

Installation newInstallation(bbs::DayNumber today) {
    Installation inst = content::settings("3.50", 0, false, today);
    content::Generator(1, today, 0).addUsers(inst);
    return inst;
}

void countNodeInfo(Installation& installation) {
    writing::NodeCount count;
    for (const Conference& c : installation.conferences)
        if (c.hasDatabase) count.add(c, installation.today);
    // Replaces the whole record, so a repeated call recounts instead of adding up.
    installation.nodeInfo = count.record();
}

BaseCounts countsOf(const Conference& conference) {
    BaseCounts counts;
    for (const Message& m : conference.messages) {
        // A gone message's number was given out all the same.
        counts.high = std::max(counts.high, m.number);
        if (m.gone) continue;
        ++counts.entries;
        if (m.flags & msgbase::messageFlags::deleted) ++counts.marked;
        if (counts.low == 0 || m.number < counts.low) counts.low = m.number;
    }
    // With messages 1 to 5, 2 marked and 5 gone: high 5, low 1, entries 4, marked 1, active 3.
    counts.active = static_cast<uint16_t>(counts.entries - counts.marked);
    return counts;
}

std::string writeInstallation(platform::FileSystem& fs, platform::Clock& clock, std::string_view home,
                              const Installation& installation, const Progress& progress) {
    const std::string full = writing::fullHome(fs, home);
    // Checked before the writer exists; 40 characters still pass.
    if (full.size() > maxHomeLength) return writing::homeTooLong(full);
    try {
        writing::Writer writer(fs, clock, progress);
        writer.begin(full);
        const bool threads = writing::subjectThreads(installation.version);
        for (const Conference& c : installation.conferences)
            if (c.hasDatabase) writer.messageBase(c, threads);
        writer.userBases(installation);
        writer.finish(installation);
    } catch (const writing::Failure& f) {
        return f.text();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace vellox::sample
