#include "ui/wx/CompactStyle.h"

#include <dlfcn.h>

namespace {

// The few GTK calls needed, looked up in the GTK library that wxWidgets has
// already loaded, so that building needs no GTK development files.
using NewProvider = void* (*)();
using LoadData = int (*)(void* provider, const char* data, long length, void** error);
using DefaultScreen = void* (*)();
using AddProvider = void (*)(void* screen, void* provider, unsigned priority);
using Unref = void (*)(void* object);

constexpr unsigned kPriorityApplication = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION

template <typename F>
F Lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

void ApplyCompactStyle() {
    static const char kCss[] =
        "button { min-height: 0; min-width: 0; padding: 1px 4px; }\n"
        "combobox button, combobox entry, entry { min-height: 0; padding-top: 0; "
        "padding-bottom: 0; }\n"
        "check { min-width: 12px; min-height: 12px; }\n"
        "progressbar trough, progressbar progress { min-height: 12px; }\n";
    const auto newProvider = Lookup<NewProvider>("gtk_css_provider_new");
    const auto loadData = Lookup<LoadData>("gtk_css_provider_load_from_data");
    const auto defaultScreen = Lookup<DefaultScreen>("gdk_screen_get_default");
    const auto addProvider = Lookup<AddProvider>("gtk_style_context_add_provider_for_screen");
    const auto unref = Lookup<Unref>("g_object_unref");
    if (!newProvider || !loadData || !defaultScreen || !addProvider || !unref)
        return;  // not GTK 3: the toolkit's own look stays
    void* screen = defaultScreen();
    if (!screen) return;
    void* provider = newProvider();
    if (!provider) return;
    if (loadData(provider, kCss, -1, nullptr)) addProvider(screen, provider, kPriorityApplication);
    unref(provider);
}
