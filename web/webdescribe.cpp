// The page's words for an entry it leaves out of its tree, called from its
// worker (tree.js, passedsentence): the sentence describe gives the plan's
// decision (common/describe.h), so that the page and the commands take their
// words from one place.
//
//   webdescribe(action, reason) -> sentence
//       action and reason: extractaction and extractreason of
//       common/extractplan.h, actionreplaced included; the sentence, "" for
//       none.
#include "common/describe.h"

extern "C" {

const char* webdescribe(int action, int reason) { return describesentence(action, static_cast<extractreason>(reason)); }
}
