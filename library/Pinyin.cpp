#include "Pinyin.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// The combining diaeresis of ü once decomposed.
constexpr char16_t Diaeresis = u'\x0308';
// ICU's rules read each character by a plain rule but for a few words; rules
// laid out otherwise than ICU 72 lays them are not understood.
constexpr qsizetype PlainRulesExpected = 100;

icu::UnicodeString Unicode(QStringView text)
{
    return icu::UnicodeString(text.utf16(), int32_t(text.size()));
}

QString FromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Han-Latin alone; the tones are taken off below. Null when ICU lacks it.
std::unique_ptr<icu::Transliterator> MakeTransliterator()
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance(icu::UnicodeString(u"Han-Latin"), UTRANS_FORWARD, status));
    if (U_FAILURE(status))
        made.reset();
    return made;
}

icu::Transliterator *ThreadTransliterator()
{
    thread_local const std::unique_ptr<icu::Transliterator> transliterator = MakeTransliterator();
    return transliterator.get();
}

// Latin text without its tones: decomposed, the tones are combining marks;
// ü's diaeresis makes it v, as input methods type it.
QString WithoutTones(const QString &latin)
{
    const QString decomposed = latin.normalized(QString::NormalizationForm_D);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) {
            if (c == QChar(Diaeresis) && plain.endsWith(u'u'))
                plain.back() = u'v';
            continue;
        }
        plain += c >= u'A' && c <= u'Z' ? QChar(c.unicode() - u'A' + u'a') : c;
    }
    return plain;
}

// The characters of ICU's rules that read by their neighbours
// ("{重}' '?庆 > chóng;"): those of every rule that is not plain, a character
// or a set of them to a reading.
struct TContext {
    QSet<char32_t> characters;
    bool understood = false;
};

TContext ReadContext()
{
    TContext context;
    const std::unique_ptr<icu::Transliterator> transliterator = MakeTransliterator();
    if (!transliterator)
        return context;
    icu::UnicodeString rules;
    transliterator->toRules(rules, false);
    const QString text = FromUnicode(rules);
    static const QRegularExpression plain(QStringLiteral(R"(^(\[[^\[\]{}'\\]*\]|[^\s\[\]{}'\\]) > [^;{}]*;$)"));
    qsizetype plainRules = 0;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"::") || line.startsWith(u'#'))
            continue;
        if (plain.match(line).hasMatch()) {
            ++plainRules;
            continue;
        }
        for (const char32_t character : line.toUcs4()) {
            if (QChar::script(character) == QChar::Script_Han)
                context.characters.insert(character);
        }
    }
    context.understood = plainRules >= PlainRulesExpected;
    return context;
}

const TContext &Context()
{
    static const TContext context = ReadContext();
    return context;
}

class TIcuPinyin final : public TPinyinReader {
public:
    QString Read(QStringView han) override
    {
        icu::Transliterator *transliterator = ThreadTransliterator();
        if (!transliterator)
            return han.toString();
        icu::UnicodeString text = Unicode(han);
        transliterator->transliterate(text);
        return WithoutTones(FromUnicode(text));
    }

    bool ReadsInContext(char32_t character) override
    {
        // Rules not understood: every run is read whole, to be sure.
        const TContext &context = Context();
        return !context.understood || context.characters.contains(character);
    }
};

} // namespace

TPinyinReader &IcuPinyin()
{
    static TIcuPinyin reader;
    return reader;
}

void PreparePinyin()
{
    ThreadTransliterator();
    Context();
}
