#include "Pinyin.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <memory>

namespace {

// The combining diaeresis of ü once decomposed.
constexpr char16_t Diaeresis = u'\x0308';
const QString KeptName = QStringLiteral("pinyin.json");
constexpr int KeptVersion = 1;
// Bounds of the kept file's entries: a library has some thousands of
// characters and words; much more is not ours.
constexpr qsizetype KeptEntries = 1 << 16;
constexpr qsizetype KeptText = 256;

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

    QString Edition() override
    {
        UVersionInfo version;
        u_getVersion(version);
        char text[U_MAX_VERSION_STRING_LENGTH];
        u_versionToString(version, text);
        return QStringLiteral("ICU ") + QLatin1String(text);
    }
};

QString Characters(const QSet<char32_t> &characters)
{
    QString text;
    for (const char32_t character : characters)
        text += QString::fromUcs4(&character, 1);
    return text;
}

QSet<char32_t> CharacterSet(const QString &text)
{
    QSet<char32_t> characters;
    for (const char32_t character : text.toUcs4())
        characters.insert(character);
    return characters;
}

bool IsKept(const QJsonObject &object)
{
    if (object.value(QLatin1String("version")).toInt(-1) != KeptVersion ||
        !object.value(QLatin1String("edition")).isString() || !object.value(QLatin1String("read")).isObject())
        return false;
    const QJsonObject read = object.value(QLatin1String("read")).toObject();
    if (read.size() > KeptEntries)
        return false;
    for (auto entry = read.begin(); entry != read.end(); ++entry) {
        if (entry.key().isEmpty() || entry.key().size() > KeptText || !entry.value().isString() ||
            entry.value().toString().size() > KeptText * 8)
            return false;
    }
    for (const QLatin1String name : {QLatin1String("inContext"), QLatin1String("alone")}) {
        const QJsonValue characters = object.value(name);
        if (!characters.isString() || characters.toString().size() > KeptEntries * 2)
            return false;
    }
    return true;
}

} // namespace

TKeptPinyin::TKeptPinyin(const QString &folder, TClock clock, TPinyinReader &reader, const TStateSharing &sharing)
    : reader_(reader)
    , edition_(reader.Edition())
{
    if (folder.isEmpty())
        return;
    file_ = std::make_unique<TStateFile>(folder, KeptName, std::move(clock), sharing);
    // What a damaged file held is only read again: no need to tell.
    QString message;
    const QJsonObject kept = file_->Load(IsKept, message);
    // Another edition's answers are not this one's.
    if (kept.value(QLatin1String("edition")).toString() != edition_)
        return;
    const QJsonObject read = kept.value(QLatin1String("read")).toObject();
    read_.reserve(read.size());
    for (auto entry = read.begin(); entry != read.end(); ++entry)
        read_.insert(entry.key(), entry.value().toString());
    inContext_ = CharacterSet(kept.value(QLatin1String("inContext")).toString());
    alone_ = CharacterSet(kept.value(QLatin1String("alone")).toString());
}

TKeptPinyin::~TKeptPinyin() = default;

QString TKeptPinyin::Edition()
{
    return edition_;
}

QString TKeptPinyin::Read(QStringView han)
{
    const QString text = han.toString();
    if (const auto known = read_.constFind(text); known != read_.constEnd())
        return *known;
    changed_ = true;
    const QString read = reader_.Read(han);
    if (read_.size() < KeptEntries && text.size() <= KeptText)
        read_.insert(text, read);
    return read;
}

bool TKeptPinyin::ReadsInContext(char32_t character)
{
    if (inContext_.contains(character))
        return true;
    if (alone_.contains(character))
        return false;
    changed_ = true;
    const bool inContext = reader_.ReadsInContext(character);
    if (inContext_.size() + alone_.size() < KeptEntries)
        (inContext ? inContext_ : alone_).insert(character);
    return inContext;
}

void TKeptPinyin::Save()
{
    if (!changed_ || !file_)
        return;
    QStringList messages;
    // What another library read meanwhile is kept with this one's: both are
    // answers of the same edition.
    const TMerged merged = file_->Merge(
        IsKept,
        [this](const TOnDisk &onDisk) -> std::optional<QJsonObject> {
            const std::optional<QJsonObject> &other = onDisk.object;
            if (other && !onDisk.unchanged && other->value(QLatin1String("edition")).toString() == edition_) {
                const QJsonObject read = other->value(QLatin1String("read")).toObject();
                for (auto entry = read.begin(); entry != read.end() && read_.size() < KeptEntries; ++entry)
                    read_.insert(entry.key(), entry.value().toString());
                for (const char32_t character : CharacterSet(other->value(QLatin1String("inContext")).toString())) {
                    if (!alone_.contains(character) && inContext_.size() + alone_.size() < KeptEntries)
                        inContext_.insert(character);
                }
                for (const char32_t character : CharacterSet(other->value(QLatin1String("alone")).toString())) {
                    if (!inContext_.contains(character) && inContext_.size() + alone_.size() < KeptEntries)
                        alone_.insert(character);
                }
            }
            QJsonObject read;
            for (auto entry = read_.cbegin(); entry != read_.cend(); ++entry)
                read.insert(entry.key(), entry.value());
            const QJsonObject kept{{QLatin1String("version"), KeptVersion},
                                   {QLatin1String("edition"), edition_},
                                   {QLatin1String("read"), read},
                                   {QLatin1String("inContext"), Characters(inContext_)},
                                   {QLatin1String("alone"), Characters(alone_)}};
            // Too much to read back: the rest is asked again at the next start.
            if (QJsonDocument(kept).toJson(QJsonDocument::Compact).size() > StateFileBytes)
                return std::nullopt;
            return kept;
        },
        messages);
    // A file that cannot be written costs only time at the next start.
    if (merged != TMerged::Deferred)
        changed_ = false;
}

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
