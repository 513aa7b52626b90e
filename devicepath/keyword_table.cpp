// The keywords of the device-path text form and the builder of each. Every
// builder family writes its rows beside its builders (NODE_KEYWORD); the build
// gathers them into NODE_KEYWORD_ROWS in the order of their places. A node
// text matches the entry whose keyword is followed at once by '(', so the
// order decides nothing about which entry matches, only how many keywords the
// lookup compares before it.
#include "devicepath/text_nodes.h"
#include "devicepath/node_keyword_rows.inc"

extern const NodeKeyword NodeKeywordTable[] = {
    NODE_KEYWORD_ROWS{nullptr, nullptr},
};
