#include "PortNamesCsv.h"

#include <QStringDecoder>
#include <QStringList>

namespace ostrel {

namespace {
QByteArray field(const QString& text) {
    const bool quote = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                       text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                       (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote) return text.toUtf8();
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

void writeRows(QByteArray& out, const char* kind, const QMap<int, QString>& names) {
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it.value().isEmpty()) continue;
        out += kind;
        out += ',' + QByteArray::number(it.key()) + ',' + field(it.value()) + "\r\n";
    }
}

// Splits a decoded file into rows of fields, each row with the line it starts on. Quoted fields
// may hold commas, doubled quotes and line ends; text after a closing quote is refused.
struct Row {
    int line = 0;
    QStringList fields;
    bool quoted = false; // some field of it was quoted (so it is not blank, even if empty)
    bool blank() const { return !quoted && fields.size() == 1 && fields.front().isEmpty(); }
};

bool splitRows(const QString& text, QList<Row>& rows, int& badLine) {
    Row row;
    row.line = 1;
    QString current;
    int line = 1;
    bool inQuotes = false;
    bool closed = false; // a quoted field has closed; only a separator may follow
    const auto endField = [&] {
        row.fields.append(current);
        current.clear();
        closed = false;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c != QLatin1Char('"')) {
                if (c == QLatin1Char('\n')) ++line;
                current += c;
            } else if (i + 1 < size && text[i + 1] == QLatin1Char('"')) {
                current += c;
                ++i;
            } else {
                inQuotes = false;
                closed = true;
            }
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n')) ++i;
            endField();
            rows.append(row);
            row = Row();
            row.line = ++line;
        } else if (c == QLatin1Char('"') && current.isEmpty() && !closed) {
            inQuotes = row.quoted = true;
        } else if (closed || c == QLatin1Char('"')) {
            badLine = row.line;
            return false;
        } else {
            current += c;
        }
    }
    if (inQuotes) {
        badLine = row.line;
        return false;
    }
    if (!current.isEmpty() || !row.fields.isEmpty() || row.quoted) {
        endField();
        rows.append(row);
    }
    return true;
}
} // namespace

QByteArray PortNamesCsv::write(const PortNames& names) {
    QByteArray out = "kind,port,name\r\n";
    writeRows(out, "in", names.inputs);
    writeRows(out, "out", names.outputs);
    return out;
}

PortNamesCsv::Result PortNamesCsv::read(const QByteArray& file) {
    Result result;
    const auto refuse = [&](Problem problem, int line) {
        result.problem = problem;
        result.line = line;
        return result;
    };

    QByteArray bytes = file;
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        // The line of the first byte that is no UTF-8: decode line by line to find it.
        const QList<QByteArray> lines = bytes.split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            QStringDecoder probe(QStringDecoder::Utf8);
            const QString decoded = probe.decode(lines[i]); // decoding happens on conversion
            (void)decoded;
            if (probe.hasError()) return refuse(Problem::BadRow, i + 1);
        }
        return refuse(Problem::BadRow, 1);
    }

    QList<Row> rows;
    int badLine = 0;
    if (!splitRows(text, rows, badLine))
        return refuse(badLine == 1 ? Problem::BadHeader : Problem::BadRow, badLine);
    qsizetype first = 0;
    while (first < rows.size() && rows[first].blank())
        ++first;
    if (first == rows.size()) return refuse(Problem::BadHeader, 1);
    const Row& header = rows[first];
    const QStringList expected{"kind", "port", "name"};
    QStringList got;
    for (const QString& f : header.fields)
        got.append(f.trimmed().toLower());
    if (got != expected) return refuse(Problem::BadHeader, header.line);

    PortNames names;
    for (qsizetype r = first + 1; r < rows.size(); ++r) {
        const Row& row = rows[r];
        if (row.blank()) continue;
        if (row.fields.size() != 3) return refuse(Problem::BadRow, row.line);
        const QString kind = row.fields[0].trimmed();
        QMap<int, QString>* into = nullptr;
        if (kind == QLatin1String("in"))
            into = &names.inputs;
        else if (kind == QLatin1String("out"))
            into = &names.outputs;
        else
            return refuse(Problem::UnknownKind, row.line);
        bool ok = false;
        const int port = row.fields[1].trimmed().toInt(&ok);
        if (!ok || port < 1 || port > PortNames::MaxPort)
            return refuse(Problem::PortOutOfRange, row.line);
        const QString& name = row.fields[2];
        if (name.size() > PortNames::MaxNameLength) return refuse(Problem::NameTooLong, row.line);
        if (into->contains(port)) return refuse(Problem::Duplicate, row.line);
        into->insert(port, name);
    }
    // An empty name was kept above only to catch a second row for the same port.
    for (QMap<int, QString>* map : {&names.inputs, &names.outputs})
        map->removeIf([](const auto& it) { return it.value().isEmpty(); });
    result.names = names;
    return result;
}

} // namespace ostrel
