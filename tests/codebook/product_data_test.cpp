// The build-time generator of the model libraries' tables: bad product data
// stops the build with the file and line; good data becomes the table.
#include <gtest/gtest.h>

#include <fstream>

#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "tests/codebook/LibraryHost.h"

namespace {

class ProductData : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_scratch.Path() + name;
        std::ofstream(path) << text;
        return path;
    }
    // Runs the generator; returns its output and sets exitCode.
    std::string Generate(const std::string& arguments, int& exitCode) {
        const testsupport::RunResult run = testsupport::RunShell(
            std::string("'") + FU_CMAKE_COMMAND + "' " + arguments + " -DOUTPUT='" +
            m_scratch.Path() + "out.cpp' -P '" + FU_SOURCE_DIR + "data/GenerateTables.cmake'");
        exitCode = run.status;
        return run.output;
    }
    std::string Codebook(const std::string& csv, int& exitCode) {
        return Generate("-DTABLE=codebook -DCODEBOOK_CSV='" + Write("codebook.csv", csv) + "'",
                        exitCode);
    }
    std::string Rules(const std::string& imageCsv, const std::string& eraseCsv, int& exitCode) {
        return Generate("-DTABLE=zanupdate -DIMAGE_RULES_CSV='" + Write("rules.csv", imageCsv) +
                            "' -DERASE_GROUPS_CSV='" + Write("erase.csv", eraseCsv) + "'",
                        exitCode);
    }
    std::string Output() { return testsupport::ReadFile(m_scratch.Path() + "out.cpp"); }
    testsupport::Scratch m_scratch{"productdata"};
};

// CMake wraps long messages; this takes the line breaks and indents out.
std::string Flat(const std::string& output) {
    std::string flat;
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (output[i] == '\n') {
            while (i + 1 < output.size() && output[i + 1] == ' ') ++i;
            flat += ' ';
        } else {
            flat += output[i];
        }
    }
    return flat;
}

const std::string kRulesHeader = "models,version_from,version_below,hw_version,file\n";
const std::string kEraseHeader = "outcome,models\n";

TEST_F(ProductData, BadCodeBookRowsNameFileAndLine) {
    const std::string name51(51, 'A');
    struct Case {
        std::string rows;  // after the header, which is line 2
        std::string expected;
    };
    const Case cases[] = {
        {"1,A\n2,B\n1,C\n", "codebook.csv:5: duplicate model code 1 (also on line 3)"},
        {"1,A\n2,A\n", "codebook.csv:4: duplicate model name 'A' (also on line 3)"},
        {"0,A\n", "codebook.csv:3: model code 0 is outside 1..255"},
        {"256,A\n", "codebook.csv:3: model code 256 is outside 1..255"},
        {"1x,A\n", "codebook.csv:3: model code '1x' is not a whole number"},
        {"1," + name51 + "\n", "codebook.csv:3: model name '" + name51 + "' is longer than 50"},
        {"1,\n", "codebook.csv:3: empty model name"},
        {"1,A,B\n", "codebook.csv:3: expected 2 comma-separated fields"},
        {"1,A;B\n", "codebook.csv:3: characters"},
        {"1, A\n", "codebook.csv:3: model name ' A' has characters"},
    };
    for (const auto& c : cases) {
        int exitCode = 0;
        const std::string output = Codebook("# comment\ncode,name\n" + c.rows, exitCode);
        EXPECT_NE(exitCode, 0) << c.rows;
        const std::string flat = Flat(output);
        EXPECT_NE(flat.find(c.expected), std::string::npos) << c.rows << "\n" << output;
    }
}

TEST_F(ProductData, BadRulesNameFileAndLine) {
    struct Case {
        std::string image, erase, expected;
    };
    const std::string okImage = kRulesHeader + "A,,,,a.bin\n";
    const std::string okErase = kEraseHeader + "never,A\n";
    const Case cases[] = {
        {kRulesHeader + "A,,,,a.hex\n", okErase,
         "rules.csv:2: image file name 'a.hex' does not end"},
        {kRulesHeader + "A,,,,.bin\n", okErase, "rules.csv:2: image file name '.bin' does not end"},
        {kRulesHeader + "A|B|A,,,,a.bin\n", okErase, "rules.csv:2: model name 'A' appears twice"},
        {kRulesHeader + "A,40000,,,a.bin\n", okErase, "rules.csv:2: version_from 40000 is outside"},
        {kRulesHeader + "A,,,-1,a.bin\n", okErase, "rules.csv:2: hw_version -1 is outside"},
        {kRulesHeader + "A,,,,a.bin,x\n", okErase, "rules.csv:2: expected 5 comma-separated"},
        {"models,file\nA,a.bin\n", okErase, "rules.csv:1: expected the header line"},
        {okImage, kEraseHeader + "never,A\nalways,B|A\n", "erase.csv:3: duplicate model name 'A'"},
        {okImage, kEraseHeader + "sometimes,A\n", "erase.csv:2: outcome 'sometimes'"},
        {okImage, kEraseHeader + ">=x,A\n", "erase.csv:2: erase version bound 'x'"},
    };
    for (const auto& c : cases) {
        int exitCode = 0;
        const std::string output = Rules(c.image, c.erase, exitCode);
        EXPECT_NE(exitCode, 0) << c.image << c.erase;
        EXPECT_NE(Flat(output).find(c.expected), std::string::npos) << c.image << c.erase << output;
    }
}

TEST_F(ProductData, GoodDataBecomesTheTables) {
    int exitCode = 0;
    std::string output = Codebook("code,name\r\n007,ZAN-6AC-R\r\n\r\n200,TAM-HMI-7\r\n", exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    const std::string table = Output();
    EXPECT_NE(table.find("{\"7\", \"ZAN-6AC-R\", {}},\n    {\"200\", \"TAM-HMI-7\", {}},\n    "
                         "{\"0\", \"\", {}},"),
              std::string::npos)
        << table;

    output = Rules(kRulesHeader + "A|B,-5,100,210,ab.BIN\nC,,,,c.bin\n",
                   kEraseHeader + ">=154,A\nalways,C\n", exitCode);
    ASSERT_EQ(exitCode, 0) << output;
    const std::string rules = Output();
    EXPECT_NE(rules.find("{kRuleNames0, 2, true, -5, true, 100, true, 210, \"ab.BIN\"}"),
              std::string::npos)
        << rules;
    EXPECT_NE(rules.find("{kRuleNames1, 1, false, 0, false, 0, false, 0, \"c.bin\"}"),
              std::string::npos);
    EXPECT_NE(rules.find("{kEraseNames0, 1, EraseOutcome::VersionAtLeast, 154}"),
              std::string::npos);
    EXPECT_NE(rules.find("kImageRuleCount = 2;"), std::string::npos);
}

}  // namespace
