// Language-file reader and language helper over arbitrary bytes: parsing must never crash,
// hang or break the store's rules, and applying the result to a component tree must stay
// harmless whatever the keys say.
#include "settings/uIniResource.h"
#include "settings/uLanguageHelper.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, TResourceSection> sections = parseLanguageFile(bytes);
    for (const TResourceSection &section : sections) {
        for (const QString &value : section) {
            if (value.size() > 2047)
                __builtin_trap();
        }
    }

    TIniResource store;
    store.loadFromData(bytes);
    if (store.SectionCount() != sections.size())
        __builtin_trap();

    // A component tree named after the keys' first parts, so that paths resolve.
    QObject root;
    std::vector<std::unique_ptr<QObject>> owned;
    int children = 0;
    for (const TResourceSection &section : sections) {
        for (auto it = section.cbegin(); it != section.cend() && children < 32; ++it, ++children) {
            auto *child = new QObject(&root);
            child->setObjectName(it.key().section(u'.', 0, 0).trimmed());
        }
    }

    TLanguageHelper helper;
    helper.setResource(&store);
    helper.setComponent(&root);
    int applied = 0;
    for (auto it = sections.cbegin(); it != sections.cend() && applied < 8; ++it, ++applied) {
        // An empty explicit name means "the component's class name", so a section "[]"
        // cannot be addressed by name; it is still applied through the class-name path.
        helper.setSectionName(it.key());
        helper.Apply();
        if (it.key().isEmpty())
            continue;
        for (auto kv = it->cbegin(); kv != it->cend(); ++kv) {
            if (!kv.key().isEmpty() && helper.GetLanguages(kv.key(), QString()) != kv.value())
                __builtin_trap();
        }
    }
    return 0;
}
