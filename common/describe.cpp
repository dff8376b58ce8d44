/*
 * Two separate mappings from a plan decision to words: describe formats a whole message line,
 * describesentence picks a constant phrase. Neither keeps state, and a new reason has to be
 * considered in both.
 */
#include "common/describe.h"

#include "common/errortext.h"
#include "common/messages.h"
#include "common/report.h"

std::string describe(const extractdecision& decision, const std::string& name)
{
    // The reason is tested along with the action because a negative size and a standing directory
    // are both actionpassed and would otherwise reach the mkdir line below.
    if (decision.action == actionmade || decision.action == actionreplaces || decision.reason == reasonexists ||
        decision.reason == reasonnegativesize)
        return std::string();
    // Must precede the actionends test: a file whose name leaves the directory carries that action
    // too.
    if (decision.reason == reasonleaves)
        return formatted(nameleaves, name.c_str());
    // Only a file ends the run; a directory is passed over.
    if (decision.action == actionends)
        return formatted(outopenerror, name.c_str());
    return formatted(mkdirerror, errortext(decision.error));
}

const char* describesentence(int action, extractreason reason)
{
    if (action == actionreplaced)
        return "a later entry of the same name replaces it";
    switch (reason) {
    case reasonexists:
        return "";
    case reasonnoparent:
    case reasonnotdirectory:
        return "the directory it goes in is not made before it";
    case reasontaken:
        return "an entry of the other kind has this name";
    default:
        return "refused: see the messages";
    }
}
