#pragma once
// What a test asks of every JSON object the program writes: each value of a
// field with a fixed set of words is one of that field's words
// (app/cli/json_words.h), so that no word of another style slips into an
// object the vocabulary's table does not list.
#include "app/cli/json_words.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace vf::test {

// The values of `object` (and of the objects in its arrays) that a field
// with a fixed set of words does not have, as "field: value"; empty when
// there are none.
inline QStringList wordsOutsideTheVocabulary(const QJsonObject &object)
{
    static const std::vector<cli::JsonField> vocabulary = cli::jsonVocabulary();
    QStringList outside;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isArray()) {
            for (const QJsonValue &v : it->toArray())
                outside += wordsOutsideTheVocabulary(v.toObject());
            continue;
        }
        if (!it->isString())
            continue;
        const std::string field = it.key().toStdString();
        const std::string value = it->toString().toStdString();
        bool known = false;
        bool listed = false;
        for (const cli::JsonField &f : vocabulary) {
            if (f.field != field)
                continue;
            known = true;
            listed = listed || std::find(f.words.begin(), f.words.end(), value) != f.words.end();
        }
        if (known && !listed)
            outside << it.key() + ": " + it->toString();
    }
    return outside;
}

} // namespace vf::test
