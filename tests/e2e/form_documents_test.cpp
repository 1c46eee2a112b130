// What the documents say of the forms, against the form table: a name with an
// extension of a form that is read is listed as one (README and manual page,
// rule 5), and no text that says a form is not read names one that this build
// reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "disc/rip/image_forms.h"
#include "support/run_program.h"

namespace {

std::string text_of(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The text of `document` from `from` to the first `to` after it; the test
// fails when either is missing.
std::string between(const std::string& document, const std::string& from, const std::string& to) {
    const size_t start = document.find(from);
    EXPECT_NE(start, std::string::npos) << from;
    if (start == std::string::npos) return {};
    const size_t end = document.find(to, start + from.size());
    EXPECT_NE(end, std::string::npos) << to;
    return document.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The extensions that `text` gives: a '.' after a space, '(' or '`', then
// lower-case letters and digits.
std::set<std::string> extensions_in(const std::string& text) {
    std::set<std::string> extensions;
    for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1)) {
        if (at == 0 || std::string(" \n(`").find(text[at - 1]) == std::string::npos) continue;
        size_t end = at + 1;
        while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || std::isdigit(static_cast<unsigned char>(text[end]))))
            ++end;
        if (end > at + 1) extensions.insert(text.substr(at, end - at));
    }
    return extensions;
}

// Every extension of a form that is read (not refused), as rule 5 takes them.
std::set<std::string> read_extensions() {
    std::set<std::string> extensions;
    for (const ImageForm& form : image_forms())
        if (form.role != FormRole::refused) extensions.insert(form.extensions.begin(), form.extensions.end());
    return extensions;
}

// The names and extensions of the forms that this build reads as archives.
std::set<std::string> archive_words() {
    std::set<std::string> words;
    for (const ImageForm& form : image_forms()) {
        if (form.role != FormRole::archive || !form.built_in) continue;
        words.insert(form.name);
        words.insert(form.extensions.begin(), form.extensions.end());
    }
    return words;
}

}  // namespace

TEST(FormDocuments, ANameOfNoFileWithTheExtensionOfAReadFormIsListedInRuleFive) {
    const std::string readme = text_of(KADRIX_README), manual = text_of(KADRIX_MANUAL);
    EXPECT_EQ(extensions_in(between(readme, "**A name with an image extension**", "any case")), read_extensions());
    EXPECT_EQ(extensions_in(between(manual, "5. A missing image", "in any case")), read_extensions());
}

TEST(FormDocuments, NoTextSaysThatAFormWhichIsReadIsNot) {
    const std::string readme = text_of(KADRIX_README), manual = text_of(KADRIX_MANUAL);
    const std::string readme_refused = between(readme, "Forms that are not read", ";");
    const std::string manual_refused = between(manual, "Forms that are not read", "with what to do");
    for (const std::string& word : archive_words()) {
        EXPECT_EQ(readme_refused.find(word), std::string::npos) << word << " in README.md: " << readme_refused;
        EXPECT_EQ(manual_refused.find(word), std::string::npos) << word << " in kadrix.1: " << manual_refused;
    }
    const RunResult help = run_program(KADRIX_BIN, {"--help"}, ".");
    ASSERT_EQ(help.status, 0);
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("not read") == std::string::npos) continue;
        for (const ImageForm& form : image_forms()) {
            if (!form.built_in) continue;
            for (const char* extension : form.extensions) EXPECT_EQ(extensions_in(line).count(extension), 0u) << line;
        }
    }
}
