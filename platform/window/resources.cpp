// Resource sets: every library (the program, each plug-in) keeps its dialog
// templates, menus, strings, bitmaps and icons under its own name in the Qt
// resource tree (":/palavero/<name>/"); its module handle addresses them.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/window/window_internal.h"

// One per registered name; the three maps are filled from resources.json the first time any of
// them is asked for, and loaded records that this has been tried.
struct ModuleTag {
    std::string name;
    bool loaded = false;
    std::map<int, std::u16string> strings;
    std::map<int, DialogTemplate> dialogs;
    std::map<int, std::vector<MenuItemTemplate>> menus;
};

namespace {

std::mutex g_moduleLock;
// Owns every module; handles are raw pointers into these entries, and the shown code only ever
// adds entries here.
std::map<std::string, std::unique_ptr<ModuleTag>> g_modules;

QString base_path(const ModuleTag* m) {
    return QStringLiteral(":/palavero/") + QString::fromStdString(m->name);
}

// Built once on first call; maps the flag names as written in resources.json to their values.
const std::map<QString, uint32_t>& style_names() {
    static const std::map<QString, uint32_t> names = {
        {"WS_CHILD", WS_CHILD},
        {"WS_VISIBLE", WS_VISIBLE},
        {"WS_DISABLED", WS_DISABLED},
        {"WS_BORDER", WS_BORDER},
        {"WS_TABSTOP", WS_TABSTOP},
        {"WS_GROUP", WS_GROUP},
        {"WS_VSCROLL", WS_VSCROLL},
        {"WS_HSCROLL", WS_HSCROLL},
        {"WS_CAPTION", WS_CAPTION},
        {"WS_SYSMENU", WS_SYSMENU},
        {"WS_POPUP", WS_POPUP},
        {"WS_DLGFRAME", WS_DLGFRAME},
        {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
        {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
        {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
        {"WS_EX_TOPMOST", WS_EX_TOPMOST},
        {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
        {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE},
        {"ES_LEFT", ES_LEFT},
        {"ES_CENTER", ES_CENTER},
        {"ES_MULTILINE", ES_MULTILINE},
        {"ES_PASSWORD", ES_PASSWORD},
        {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
        {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
        {"ES_READONLY", ES_READONLY},
        {"ES_WANTRETURN", ES_WANTRETURN},
        {"ES_NUMBER", ES_NUMBER},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON},
        {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
        {"BS_CHECKBOX", BS_CHECKBOX},
        {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
        {"BS_RADIOBUTTON", BS_RADIOBUTTON},
        {"BS_GROUPBOX", BS_GROUPBOX},
        {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
        {"SS_LEFT", SS_LEFT},
        {"SS_CENTER", SS_CENTER},
        {"SS_RIGHT", SS_RIGHT},
        {"SS_ICON", SS_ICON},
        {"SS_BITMAP", SS_BITMAP},
        {"CBS_SIMPLE", CBS_SIMPLE},
        {"CBS_DROPDOWN", CBS_DROPDOWN},
        {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
        {"CBS_SORT", CBS_SORT},
        {"LBS_NOTIFY", LBS_NOTIFY},
        {"LBS_SORT", LBS_SORT},
        {"TVS_HASBUTTONS", TVS_HASBUTTONS},
        {"TVS_HASLINES", TVS_HASLINES},
        {"TVS_LINESATROOT", TVS_LINESATROOT},
    };
    return names;
}

// ORs the flags of every name in a JSON array; unknown names add nothing and a missing or
// non-array value gives 0.
uint32_t styles_of(const QJsonValue& v) {
    uint32_t bits = 0;
    for (const QJsonValue& s : v.toArray()) {
        bool ok = false;
        bits |= style_from_name(s.toString(), &ok);
    }
    return bits;
}

// Missing fields read as false, 0 or empty; an entry with an "items" key becomes a popup whose
// children are read by this same function, however deep they nest.
std::vector<MenuItemTemplate> menu_items(const QJsonArray& arr) {
    std::vector<MenuItemTemplate> out;
    for (const QJsonValue& v : arr) {
        QJsonObject o = v.toObject();
        MenuItemTemplate it;
        it.separator = o.value("separator").toBool();
        it.text = wstr(o.value("text").toString());
        it.id = o.value("id").toInt();
        it.checked = o.value("checked").toBool();
        it.grayed = o.value("grayed").toBool();
        if (o.contains("items")) {
            it.isPopup = true;
            it.popup = menu_items(o.value("items").toArray());
        }
        out.push_back(std::move(it));
    }
    return out;
}

void load(ModuleTag* m) {
    if (m->loaded)
        return;
    // Set before the file is read, so a missing or unreadable resources.json is tried once and
    // afterwards the module simply has no strings, menus or dialogs.
    m->loaded = true;
    QFile f(base_path(m) + "/resources.json");
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Malformed JSON gives an empty object here, so every section below comes out empty.
    QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();

    QJsonObject strings = root.value("strings").toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it)
        m->strings[it.key().toInt()] = wstr(it.value().toString());

    QJsonObject menus = root.value("menus").toObject();
    for (auto it = menus.begin(); it != menus.end(); ++it)
        m->menus[it.key().toInt()] = menu_items(it.value().toArray());

    QJsonObject dialogs = root.value("dialogs").toObject();
    for (auto it = dialogs.begin(); it != dialogs.end(); ++it) {
        QJsonObject d = it.value().toObject();
        DialogTemplate t;
        t.caption = wstr(d.value("caption").toString());
        QJsonArray font = d.value("font").toArray();
        // Without a font entry the face is "System" at size 8.
        t.fontFace = wstr(font.at(0).toString("System"));
        t.fontSize = font.at(1).toInt(8);
        QJsonArray size = d.value("size").toArray();
        t.cx = size.at(0).toInt();
        t.cy = size.at(1).toInt();
        t.style = styles_of(d.value("style"));
        // A dialog gets an OK button unless ok_button is false.
        t.okButton = d.value("ok_button").toBool(true);
        for (const QJsonValue& cv : d.value("controls").toArray()) {
            QJsonObject c = cv.toObject();
            DialogItemTemplate item;
            item.className = wstr(c.value("class").toString());
            item.text = wstr(c.value("text").toString());
            // A control without an id gets -1.
            item.id = c.value("id").toInt(-1);
            item.style = styles_of(c.value("style"));
            item.exStyle = styles_of(c.value("exstyle"));
            item.hidden = c.value("hidden").toBool();
            QJsonArray r = c.value("rect").toArray();
            // A missing rect leaves position and size at 0.
            item.x = r.at(0).toInt();
            item.y = r.at(1).toInt();
            item.cx = r.at(2).toInt();
            item.cy = r.at(3).toInt();
            t.items.push_back(std::move(item));
        }
        m->dialogs[it.key().toInt()] = std::move(t);
    }
}

ModuleTag* loaded(ModuleHandle m) {
    // Handles point at a const ModuleTag, but the first lookup fills its maps, so the const is
    // dropped.
    auto* mod = const_cast<ModuleTag*>(m);
    if (!mod)
        return nullptr;
    // Held while loading so two threads asking at once parse the file only once.
    std::lock_guard<std::mutex> lock(g_moduleLock);
    load(mod);
    return mod;
}

} // namespace

void resources_init() {}

uint32_t style_from_name(const QString& name, bool* ok) {
    auto it = style_names().find(name);
    *ok = it != style_names().end();
    return *ok ? it->second : 0;
}

ModuleHandle module_register(const char* name) {
    if (!name || !*name)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_moduleLock);
    // operator[] makes an empty slot for a new name; registering the same name again returns the
    // same handle.
    auto& slot = g_modules[name];
    if (!slot) {
        slot = std::make_unique<ModuleTag>();
        slot->name = name;
    }
    return slot.get();
}

ModuleHandle module_find(const char* name) {
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_moduleLock);
    auto it = g_modules.find(name);
    return it == g_modules.end() ? nullptr : it->second.get();
}

const char* module_name(ModuleHandle m) {
    // A null handle gives an empty string; otherwise the pointer lives as long as the module.
    return m ? m->name.c_str() : "";
}

std::u16string resource_string(ModuleHandle m, int id) {
    ModuleTag* mod = loaded(m);
    if (!mod)
        return {};
    auto it = mod->strings.find(id);
    // A missing id and a missing module both give an empty string, which callers cannot tell from
    // an empty resource.
    return it == mod->strings.end() ? std::u16string() : it->second;
}

const DialogTemplate* resource_dialog(ModuleHandle m, int id) {
    ModuleTag* mod = loaded(m);
    if (!mod)
        return nullptr;
    auto it = mod->dialogs.find(id);
    // Points into the module's map, which stays as it is after loading, so the pointer stays
    // valid.
    return it == mod->dialogs.end() ? nullptr : &it->second;
}

const std::vector<MenuItemTemplate>* resource_menu(ModuleHandle m, int id) {
    ModuleTag* mod = loaded(m);
    if (!mod)
        return nullptr;
    auto it = mod->menus.find(id);
    return it == mod->menus.end() ? nullptr : &it->second;
}

bool resource_has_dialog(ModuleHandle m, int id) {
    return resource_dialog(m, id) != nullptr;
}
bool resource_has_menu(ModuleHandle m, int id) {
    return resource_menu(m, id) != nullptr;
}

QImage resource_image(ModuleHandle m, const char* kind, int id) {
    if (!m)
        return {};
    // Resources never change, so each picture is decoded once and its pixels
    // shared by every copy: a conversation asks for the same emoticon
    // thousands of times.
    static std::mutex cacheLock;
    static std::map<std::tuple<ModuleHandle, std::string, int>, QImage> cache;
    // kind is copied into the key, so the caller's string need not outlive the call.
    const auto key = std::make_tuple(m, std::string(kind), id);
    std::lock_guard<std::mutex> hold(cacheLock);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache
                 .emplace(key,
                          QImage(base_path(m) + "/" + kind + "/" + QString::number(id) + ".png"))
                 .first;
    return it->second;
}
