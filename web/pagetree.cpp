#include "web/pagetree.h"

#include "archive/bigendian.h"
#include "archive/format.h"
#include "common/extractplan.h"
#include "common/extractsite.h"
#include "common/latin1.h"
#include "common/utf8.h"
#include "common/walkarchive.h"
#include "web/webcrc.h"
#include "web/webnames.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace {

// What the walk handed out, entry by entry, kept until the plan has decided
// them all: only then is it known which files a later one replaced.
struct walkedentries {
    std::vector<std::uint8_t> kinds;
    std::vector<std::uint8_t> actions; // actionreplaced for a file a later one replaced
    std::vector<std::uint8_t> reasons;
    std::vector<std::uint32_t> nodes; // of the site, for an entry made
    // The names as stored of the entries not made, and of those made under
    // a name kolvatra normalises, in the walk's order, each with its
    // entry; every other entry's name is its node's.
    std::string kept;
    std::vector<std::uint32_t> keptends;
    std::vector<std::uint32_t> keptentries;
    // By node of the site: the headerdigest of the file entry that holds it.
    std::vector<std::uint32_t> digests = std::vector<std::uint32_t>(1, 0);
};

// The full name of a node of the site, from the top.
std::string pathof(const extractsite& site, std::uint32_t node)
{
    std::string path;
    for (; node != 0; node = site.nodes()[node].parent)
        path.insert(0, (site.nodes()[node].parent == 0 ? "" : "/") + std::string(site.nameof(node)));
    return path;
}

std::string_view nameat(const std::string& names, const std::vector<std::uint32_t>& ends, std::size_t index)
{
    const std::uint32_t start = index == 0 ? 0 : ends[index - 1];
    return std::string_view(names).substr(start, ends[index] - start);
}

// Bytes decoded, as UTF-8: their own where they are valid UTF-8.
std::string decoded(std::string_view raw, bool& latin1)
{
    std::string bytes(raw);
    latin1 = !validutf8(bytes);
    return latin1 ? latin1toutf8(bytes) : bytes;
}

// The text the page's scripts read of decoded bytes: their decoder drops a
// byte order mark at the start.
std::string_view astext(std::string_view utf8)
{
    constexpr std::string_view byteordermark = "\xEF\xBB\xBF";
    return utf8.substr(0, byteordermark.size()) == byteordermark ? utf8.substr(byteordermark.size()) : utf8;
}

// Letters as a system where the zip is opened compares them: ASCII's alone,
// whatever the locale.
bool asciiletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool devicename(std::string_view piece)
{
    std::string lower(piece.substr(0, piece.find('.')));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul")
        return true;
    return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
        lower[3] >= '1' && lower[3] <= '9';
}

// The page's rule for one component of a name, decoded (the first of the
// name's or another), as a system where the zip is opened reads it; of two,
// a name takes the one that comes first among pageruleleaves,
// pageruledevice and pageruletoolong.
int componentrule(std::string_view text, bool first)
{
    int rule = pageruleplan;
    if (first && (text.substr(0, 1) == "\\" || (text.size() >= 2 && asciiletter(text[0]) && text[1] == ':')))
        return pageruleleaves;
    for (std::string_view::size_type start = 0;;) {
        const std::string_view::size_type backslash = text.find('\\', start);
        const std::string_view piece = text.substr(start, backslash - start);
        if (piece == "..")
            return pageruleleaves;
        if (devicename(piece))
            rule = pageruledevice;
        if (backslash == std::string_view::npos)
            break;
        start = backslash + 1;
    }
    if (rule == pageruleplan && text.size() > longestcomponent)
        rule = pageruletoolong;
    return rule;
}

int firstrule(int a, int b) { return a == pageruleplan ? b : b == pageruleplan ? a : std::min(a, b); }

// The names the page's tree has taken, each by the slot of the directory it
// is in (-1 the top) and its last component decoded: the tree's slots, and
// the names left out, ids -2, -3, ..., below which nothing is kept. An
// open-addressing table of ids, the names of the tree's slots read from the
// site, so that a million names take no string each.
class takennames {
public:
    static constexpr std::int32_t none = std::numeric_limits<std::int32_t>::min();

    takennames(std::size_t total, const pagetree& of)
        : tree(of)
    {
        std::size_t size = 1024;
        while (size < 2 * total)
            size *= 2;
        slots.assign(size, 0);
    }

    // The id of `name` in directory `parent`, or none.
    std::int32_t find(std::int32_t parent, std::string_view name) const
    {
        const std::int32_t id = slots[slot(parent, name)];
        return id == 0 ? none : id - 1;
    }

    // Takes a name not taken yet: the tree's slot `id`, or, with none, one
    // left out, whose id it returns.
    std::int32_t add(std::int32_t parent, std::string_view name, std::int32_t id)
    {
        const std::size_t at = slot(parent, name);
        if (id == none) {
            id = -2 - static_cast<std::int32_t>(leftends.size());
            leftparents.push_back(parent);
            leftnames += name;
            leftends.push_back(static_cast<std::uint32_t>(leftnames.size()));
        }
        slots[at] = id + 1;
        return id;
    }

private:
    // Whether the slot's last component decoded is `name`: its node's own
    // bytes where they were not read as ISO-8859-1.
    bool slotnamed(std::size_t slot, std::string_view name) const
    {
        const std::string_view stored = tree.site.nameof(tree.nodes[slot]);
        return tree.latin1[slot] ? latin1toutf8(std::string(stored)) == name : stored == name;
    }

    // The slot of (parent, name): the one that holds it, or the empty one
    // where it goes.
    std::size_t slot(std::int32_t parent, std::string_view name) const
    {
        std::uint32_t hash = (static_cast<std::uint32_t>(parent) ^ 0x811c9dc5u) * 0x01000193u;
        for (const char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x01000193u;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::int32_t id = slots[at] - 1;
            if (id == -1)
                return at;
            if (id >= 0) {
                if (tree.parents[static_cast<std::size_t>(id)] == parent &&
                    slotnamed(static_cast<std::size_t>(id), name))
                    return at;
            } else {
                const auto left = static_cast<std::size_t>(-2 - id);
                if (leftparents[left] == parent && nameat(leftnames, leftends, left) == name)
                    return at;
            }
        }
    }

    const pagetree& tree;
    std::vector<std::int32_t> slots; // an id + 1, 0 for none
    std::vector<std::int32_t> leftparents;
    std::string leftnames;
    std::vector<std::uint32_t> leftends;
};

void passover(pagetree& tree, std::string_view raw, int kind, int action, int reason, int rule)
{
    ++tree.passedcount;
    if (tree.passedkinds.size() == passedkept)
        return;
    bool latin1;
    const std::string name = decoded(raw, latin1);
    tree.passednames += shownname(std::string(astext(name)), latin1);
    tree.passedends.push_back(static_cast<std::uint32_t>(tree.passednames.size()));
    tree.passedkinds.push_back(static_cast<std::uint8_t>(kind));
    tree.passedactions.push_back(static_cast<std::uint8_t>(action));
    tree.passedreasons.push_back(static_cast<std::uint8_t>(reason));
    tree.passedrules.push_back(static_cast<std::uint8_t>(rule));
}

// The page's tree of what the site holds, the entries taken in the walk's
// order of those that made them last.
void makepagetree(const walkedentries& walked, pagetree& tree)
{
    const extractsite& site = tree.site;
    const std::vector<sitenode>& nodes = site.nodes();
    const std::size_t total = nodes.size() - 1;
    tree.nodes.reserve(total);
    tree.parents.reserve(total);
    tree.latin1.reserve(total);
    tree.headers.reserve(total);
    takennames taken(total, tree);
    // Whether a slot is a directory.
    const auto directoryat = [&](std::int32_t slot) {
        return nodes[tree.nodes[static_cast<std::size_t>(slot)]].directory;
    };
    // Each directory node's id in the page's tree once its entry is taken,
    // and the page's rule for its name, by node, in the nodes' order,
    // which is the walk's; the root's are the top (-1) and no rule.
    std::vector<std::uint32_t> directories;
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> namerules;
    const auto directoryof = [&](std::uint32_t node) {
        return static_cast<std::size_t>(std::lower_bound(directories.begin(), directories.end(), node) -
                                        directories.begin());
    };
    const auto takedirectory = [&](std::uint32_t node, std::int32_t id, int rule) {
        directories.push_back(node);
        ids.push_back(id);
        namerules.push_back(static_cast<std::uint8_t>(rule));
    };
    takedirectory(0, -1, pageruleplan);
    std::size_t kept = 0; // the next of walked.kept
    for (std::size_t index = 0; index < walked.kinds.size(); ++index) {
        const int kind = walked.kinds[index];
        const int action = walked.actions[index];
        const bool made = action == actionmade || action == actionreplaces;
        const std::uint32_t node = walked.nodes[index];
        const bool stored = kept < walked.keptentries.size() && walked.keptentries[kept] == index;
        const std::string_view storedname = stored ? nameat(walked.kept, walked.keptends, kept++) : std::string_view();
        const auto raw = [&] { return stored ? std::string(storedname) : pathof(site, node); };
        if (!made) {
            if (walked.reasons[index] != reasonexists)
                passover(tree, raw(), kind, action, walked.reasons[index], pageruleplan);
            continue;
        }
        const sitenode& entry = nodes[node];
        const bool directory = kind == directorykind;
        bool latin1;
        const std::string last = decoded(site.nameof(node), latin1);
        const std::size_t above = directoryof(entry.parent);
        const int namerule = firstrule(namerules[above], componentrule(astext(last), entry.parent == 0));

        const std::int32_t parent = ids[above];
        const std::int32_t other = parent == takennames::none ? takennames::none : taken.find(parent, last);
        int rule = namerule;
        if (rule == pageruleplan && parent != -1 && (parent < 0 || !directoryat(parent)))
            rule = pageruleunder;
        if (rule == pageruleplan && other != takennames::none) {
            const bool otherkind = other >= 0 && directoryat(other) != (kind == directorykind);
            if (other >= 0 && !otherkind && directory) {
                takedirectory(node, other, namerule); // the same directory
                continue;
            }
            rule = otherkind ? pageruleotherkind : pagerulesamename;
        }
        if (rule != pageruleplan) {
            const std::int32_t id = other != takennames::none ? other
                : parent != takennames::none                  ? taken.add(parent, last, takennames::none)
                                                              : takennames::none;
            if (directory)
                takedirectory(node, id, namerule);
            passover(tree, raw(), kind, action, walked.reasons[index], rule);
            continue;
        }

        const auto slot = static_cast<std::int32_t>(tree.nodes.size());
        tree.nodes.push_back(node);
        tree.parents.push_back(parent);
        tree.latin1.push_back(latin1 ? 1 : 0);
        tree.headers.push_back(directory ? 0 : walked.digests[node]);
        const std::string shown = shownname(last, latin1);
        if (shown != last) {
            tree.shownslots.push_back(static_cast<std::uint32_t>(slot));
            tree.shown += shown;
            tree.shownends.push_back(static_cast<std::uint32_t>(tree.shown.size()));
        }
        const std::int32_t id = taken.add(parent, last, slot);
        if (directory)
            takedirectory(node, id, namerule);
    }
}

} // namespace

// What the walk handed out so far: the tree, on whose site the plan decides
// each entry, the entries, and the entry that holds each node last, by node.
struct pagescan::scanstate {
    pagetree tree;
    walkedentries walked;
    std::vector<std::uint32_t> holders = std::vector<std::uint32_t>(1, 0);
};

pagescan::pagescan()
    : state(std::make_unique<scanstate>())
{
}

pagescan::~pagescan() = default;

void pagescan::take(const walkentry& entry)
{
    walkedentries& walked = state->walked;
    std::vector<std::uint32_t>& holders = state->holders;
    const auto index = static_cast<std::uint32_t>(walked.kinds.size());
    const extractdecision decision = decide(entry, state->tree.site);
    const std::string& name = entry.header.name;
    const bool made = decision.action == actionmade || decision.action == actionreplaces;
    if (!made || normalisedname(name) != name) {
        walked.kept += name;
        walked.keptends.push_back(static_cast<std::uint32_t>(walked.kept.size()));
        walked.keptentries.push_back(index);
    }
    walked.kinds.push_back(static_cast<std::uint8_t>(entry.header.kind));
    walked.actions.push_back(static_cast<std::uint8_t>(decision.action));
    walked.reasons.push_back(static_cast<std::uint8_t>(decision.reason));
    walked.nodes.push_back(decision.node);
    if (made && entry.header.kind == filekind) {
        if (walked.digests.size() <= decision.node)
            walked.digests.resize(decision.node + 1, 0);
        walked.digests[decision.node] = headerdigest(entry.header);
    }
    if (decision.action == actionmade) {
        holders.push_back(index);
    } else if (decision.action == actionreplaces) {
        walked.actions[holders[decision.node]] = actionreplaced;
        walked.reasons[holders[decision.node]] = reasonnone;
        holders[decision.node] = index;
    }
}

void pagescan::make(pagetree& tree)
{
    std::vector<std::uint32_t>().swap(state->holders);
    state->tree.site.keepnodesonly();
    makepagetree(state->walked, state->tree);
    tree = std::move(state->tree);
}

std::uint32_t headerdigest(const entryheader& header)
{
    unsigned char fields[sizewidth + kindwidth];
    putbe32(fields, header.size);
    putbe16(fields + sizewidth, header.kind);
    const std::uint32_t named =
        webcrc(0, reinterpret_cast<const unsigned char*>(header.name.data()), header.name.size());
    return webcrc(named, fields, sizeof fields);
}

bool readpagetree(const char* path, pagetree& tree)
{
    tree = pagetree();
    // The messages are the listing's; nothing here writes what the walk met.
    archivewalk walk(walkoptions{});
    if (!walk.open(path))
        return false;
    pagescan scan;
    while (const walkentry* entry = walk.next())
        scan.take(*entry);
    walk.end();
    scan.make(tree);
    return true;
}

std::string slotname(const pagetree& tree, std::size_t slot)
{
    const std::string stored(tree.site.nameof(tree.nodes[slot]));
    return tree.latin1[slot] ? latin1toutf8(stored) : stored;
}
