// Every built-in grammar highlights its sample file exactly as its
// reference output says, with the first-character dispatch on and off.
//
// After a deliberate change to a grammar, rewrite the references with
//   IVRA_HIGHLIGHT_UPDATE_REFERENCES=1 build/ivra_highlight/ivra_highlight_tests --gtest_filter='Samples.*'
// and read the diff.

#include "highlight_harness.h"

#include "ivra_highlight/languages/catalog.h"
#include "support/testing/project_paths.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <iostream>

using namespace ivra::highlight;

namespace {

QString samplesDir()
{
    // The trailing slash is needed because callers append the file name directly.
    return orvane::test::sourceDir() + QStringLiteral("/ivra_highlight/tests/samples/");
}

QString referencesDir()
{
    return orvane::test::sourceDir() + QStringLiteral("/ivra_highlight/tests/reference/");
}

// No value means the file could not be opened, which keeps a missing file apart from an empty one.
std::optional<QString> readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(f.readAll());
}

} // namespace

TEST(Samples, EveryGrammarMatchesItsReference)
{
    // Setting the variable is enough, whatever its value: even 0 turns on rewriting.
    const bool update = qEnvironmentVariableIsSet("IVRA_HIGHLIGHT_UPDATE_REFERENCES");
    QStringList missing;
    for (const QString &name : languages::builtinNames()) {
        const auto sample = readText(samplesDir() + name + QStringLiteral(".sample"));
        if (!sample) {
            // Names are collected and the loop goes on, so one run reports every grammar that
            // lacks a sample.
            missing << name;
            continue;
        }
        const QString got = test::describe(test::highlightWith(name, *sample, true));
        const QString withoutDispatch = test::describe(test::highlightWith(name, *sample, false));
        // This check also runs while references are rewritten, but it doesn't stop the test, so
        // the output made with dispatch is still written.
        EXPECT_EQ(got.toStdString(), withoutDispatch.toStdString()) << name.toStdString() << ": dispatch changes the result";
        const QString refPath = referencesDir() + name + QStringLiteral(".ref");
        if (update) {
            QDir().mkpath(referencesDir());
            QFile f(refPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(got.toUtf8());
            // Skips the comparison, so a rewriting run says nothing about the old references. The
            // file is closed when f goes out of scope.
            continue;
        }
        const auto expected = readText(refPath);
        // Stops the whole test at the first missing reference, as the next line reads the value.
        ASSERT_TRUE(expected) << "no reference output for " << name.toStdString();
        EXPECT_EQ(got.toStdString(), expected->toStdString()) << name.toStdString();
    }
    if (!missing.isEmpty())
        std::cout << "grammars without a sample: " << missing.join(QStringLiteral(", ")).toStdString() << "\n";
    // Puts the list into the test report as well, where it can be read without the console output.
    RecordProperty("grammars_without_sample", missing.join(QLatin1Char(' ')).toStdString());
    EXPECT_TRUE(missing.isEmpty()) << "every built-in grammar needs a sample";
}
