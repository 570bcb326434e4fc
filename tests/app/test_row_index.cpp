/*
 * Checks RowIndex, which turns rows of wrapped text into lines of log blocks and back, against a
 * plain count of each line on its own. The index is told of blocks and lines through addBlock and
 * addLine, in the order the blocks hold them, and fetches a block's text by number through the
 * callback it was built with. One test walks the lines and compares the first and last row of each
 * at several widths. The other records which block numbers the callback is asked for after a
 * change of width.
 */
#include "app/line_times.h"
#include "app/row_index.h"
#include "app/row_wrap.h"

#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

using veskor::LogBlock;
using veskor::RowIndex;

namespace {

using Blocks = std::vector<std::vector<std::string>>;

// The head is 9 characters and each byte adds 3, so hexLine(3) is 18 characters long and
// hexLine(40) is 129.
std::string hexLine(int bytes)
{
    std::string line = "HEX<----:";
    for (int i = 0; i < bytes; ++i)
        line += " A5";
    return line;
}

// The blocks as LogStore keeps them, every line at 00:00:01.250.
std::vector<std::shared_ptr<LogBlock>> makeBlocks(const Blocks &blocks)
{
    std::vector<std::shared_ptr<LogBlock>> made;
    for (const std::vector<std::string> &lines : blocks) {
        auto block = std::make_shared<LogBlock>();
        for (const std::string &line : lines) {
            // The offset is taken before the line is appended, so it points at the line's first
            // character. The kind shares the same 32-bit value, which works only while offsets
            // stay below the kind's bits.
            block->starts.push_back(static_cast<std::uint32_t>(block->text.size())
                                    | veskor::lineKind(line));
            block->times.push_back(1250);
            block->text += line + '\n';
        }
        block->limit = block->text.size();
        made.push_back(std::move(block));
    }
    return made;
}

// Gives the expected count without the index. The time in front is 13 characters with its space
// and wraps together with the line. It is plain ASCII, so the kind can be taken from the line
// alone.
std::uint32_t rowsCountedAlone(const std::string &line, int columns, bool stamped)
{
    const std::string shown = stamped ? "00:00:01.250 " + line : line;
    const bool ascii = veskor::lineKind(line) != veskor::kNonAscii;
    return veskor::rowsOfLine(shown, columns, ascii);
}

} // namespace

// Lets a test data column carry Blocks. The macro specializes a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Blocks)

class TestRowIndex : public QObject
{
    Q_OBJECT

private slots:
    void rowsAsEachLineCountedAlone_data()
    {
        QTest::addColumn<Blocks>("blocks");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("stamped");
        const std::string cyrillic = "Ошибка посылки: нет ответа от шлюза на команду";
        const Blocks mixed {{hexLine(3), hexLine(40), "Answer error", hexLine(40)},
                            {hexLine(100), hexLine(7), hexLine(100)},
                            {"", cyrillic, hexLine(1)},
                            {hexLine(250)},
                            {hexLine(2), "word wrap at the last space of a row"}};
        QTest::newRow("mixed, 80 columns") << mixed << 80 << false;
        QTest::newRow("mixed, 13 columns") << mixed << 13 << false;
        QTest::newRow("mixed, 1 column") << mixed << 1 << false;
        // The time takes 13 of the 31 columns and leaves 18, just the length of hexLine(3): that
        // line fills its row to the last column.
        QTest::newRow("mixed, times shown") << mixed << 31 << true;
        QTest::newRow("one line a block")
            << Blocks {{hexLine(5)}, {"x"}, {hexLine(5)}} << 9 << false;
    }
    void rowsAsEachLineCountedAlone()
    {
        QFETCH(Blocks, blocks);
        QFETCH(int, columns);
        QFETCH(bool, stamped);
        const std::vector<std::shared_ptr<LogBlock>> data = makeBlocks(blocks);
        // The callback holds a reference to data, so data is declared first and outlives the
        // index.
        RowIndex index([&data](std::size_t b) { return data[b]; });
        for (const std::vector<std::string> &lines : blocks) {
            index.addBlock();
            for (const std::string &line : lines)
                index.addLine(line.size(), veskor::lineKind(line) == veskor::kHexShape);
        }
        // Counted once at another layout first: what was counted then must not linger.
        index.setColumns(columns + 5);
        index.rowCount();
        index.setColumns(columns);
        // Width and times both change with no count in between, so the next lookup has to take in
        // the two together.
        index.setTimestamps(stamped);

        std::uint64_t row = 0;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            for (std::size_t i = 0; i < blocks[b].size(); ++i) {
                const std::uint32_t rows = rowsCountedAlone(blocks[b][i], columns, stamped);
                QCOMPARE(index.firstRowOf(b, i), row);
                const RowIndex::RowPosition first = index.positionOfRow(row);
                // Needs at least one row for each line, the empty one included: with rows at 0 the
                // unsigned rows - 1 below would wrap around.
                const RowIndex::RowPosition last = index.positionOfRow(row + rows - 1);
                QCOMPARE(first.block, b);
                QCOMPARE(first.line, i);
                QCOMPARE(first.rowInLine, 0u);
                QCOMPARE(last.block, b);
                QCOMPARE(last.line, i);
                QCOMPARE(last.rowInLine, rows - 1);
                row += rows;
            }
        }
        QCOMPARE(index.rowCount(), row);
        // A row past the end is the last one.
        QCOMPARE(index.positionOfRow(row + 100).rowInLine, index.positionOfRow(row - 1).rowInLine);
    }

    // A width change over blocks of hex lines alone is reckoned from their lengths: their text
    // (which may be in the log's file) is not asked for. The last block's is, as lines are still
    // added to it.
    void aWidthChangeReadsOnlyBlocksWithOtherLines()
    {
        // Block 1 has a line that is not hex and block 3 is the last, so these two are expected to
        // be read; blocks 0 and 2 are hex alone and closed.
        const Blocks blocks {{hexLine(3), hexLine(40)},
                             {hexLine(9), "Answer error"},
                             {hexLine(100)},
                             {hexLine(1), hexLine(2)}};
        const std::vector<std::shared_ptr<LogBlock>> data = makeBlocks(blocks);
        std::set<std::size_t> asked;
        RowIndex index([&](std::size_t b) {
            asked.insert(b);
            return data[b];
        });
        for (const std::vector<std::string> &lines : blocks) {
            index.addBlock();
            for (const std::string &line : lines)
                index.addLine(line.size(), veskor::lineKind(line) == veskor::kHexShape);
        }
        for (const int columns : {80, 17, 4}) {
            index.setColumns(columns);
            // Cleared after the width is set, so the set holds just what rowCount fetches. Being a
            // set, it does not tell how often a block was asked for.
            asked.clear();
            index.rowCount();
            QCOMPARE(asked, (std::set<std::size_t> {1, 3}));
        }
    }
};

QTEST_GUILESS_MAIN(TestRowIndex)
#include "test_row_index.moc"
