#include "protocol/RoutingCheck.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ostrel;

namespace {
struct Switch {
    int output;
    int input;
    char type;
};

void PrintTo(const RouteMismatch& m, std::ostream* os) {
    *os << "{output " << m.output << ", asked " << m.asked << ", reported " << m.reported << "}";
}
} // namespace

// One round on a 16 x 8 matrix: switches, the routing query, one status reply.
TEST(RoutingCheck, OneRoundOfSwitchesQueryAndReply) {
    const QList<int> asPowered = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        const char* what;
        std::vector<Switch> switches;
        bool queried;
        QList<int> reply;
        QList<RouteMismatch> mismatches;
    } cases[] = {
        {"carried out", {{3, 9, '<'}}, true, {1, 2, 9, 4, 5, 6, 7, 8}, {}},
        {"ignored", {{3, 9, '<'}}, true, asPowered, {{3, 9, 3}}},
        {"several, listed by output",
         {{7, 1, '<'}, {3, 9, '['}, {5, 5, '<'}},
         true,
         asPowered,
         {{3, 9, 3}, {7, 1, 7}}},
        {"video only and VGA only are checked",
         {{2, 9, '['}, {4, 9, '('}},
         true,
         asPowered,
         {{2, 9, 2}, {4, 9, 4}}},
        {"a port list without type switches both", {{2, 9, 0}}, true, asPowered, {{2, 9, 2}}},
        {"audio only is not in the reply", {{2, 9, '{'}}, true, asPowered, {}},
        {"the last switch of an output counts", {{3, 9, '<'}, {3, 3, '<'}}, true, asPowered, {}},
        {"a reply before the query may predate the switch", {{3, 9, '<'}}, false, asPowered, {}},
        {"outputs the reply leaves out stay unchecked", {{8, 1, '<'}}, true, {1, 2}, {}},
        {"no route reported", {{1, 5, '<'}}, true, {0, 2, 3, 4, 5, 6, 7, 8}, {{1, 5, 0}}},
        {"ports beyond the matrix are not checked",
         {{9, 1, '<'}, {1, 17, '<'}, {0, 1, '<'}, {1, 0, '<'}},
         true,
         asPowered,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RoutingCheck check;
        for (const Switch& s : c.switches)
            check.expect(s.output, s.input, s.type, 16, 8);
        if (c.queried) check.queried();
        check.compare(c.reply);
        EXPECT_EQ(check.mismatches(), c.mismatches);
    }
}

TEST(RoutingCheck, MismatchLastsUntilAReplyAgreesOrTheOutputIsSwitchedAgain) {
    RoutingCheck check;
    EXPECT_FALSE(check.awaitingQuery());
    EXPECT_TRUE(check.expect(2, 4, '<', 16, 8));
    EXPECT_FALSE(check.expect(2, 4, '{', 16, 8));
    EXPECT_TRUE(check.awaitingQuery());
    check.queried();
    EXPECT_FALSE(check.awaitingQuery());
    check.compare({1, 2, 3});
    ASSERT_EQ(check.mismatches(), (QList<RouteMismatch>{{2, 4, 2}}));

    // A poll that names no outputs, then one that still differs: the mark stays.
    check.compare({});
    check.compare({1, 5, 3});
    EXPECT_EQ(check.mismatches(), (QList<RouteMismatch>{{2, 4, 5}}));

    // A repeat of the switch is checked afresh: not by a reply that was under way before it.
    check.expect(2, 4, '<', 16, 8);
    check.compare({1, 5, 3});
    EXPECT_TRUE(check.mismatches().isEmpty());
    check.queried();
    check.compare({1, 4, 3});
    EXPECT_TRUE(check.mismatches().isEmpty());
    EXPECT_TRUE(check.isEmpty()); // an agreeing output is done with; later changes are not ours

    // A mismatch that someone else puts right is cleared by the reply that shows it.
    check.expect(1, 9, '<', 16, 8);
    check.queried();
    check.compare({1});
    ASSERT_EQ(check.mismatches().size(), 1);
    check.compare({9});
    EXPECT_TRUE(check.isEmpty());
}
