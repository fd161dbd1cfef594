/*
 * Holds the dialog's texts as compile-time tables, one per language, and formats the version and
 * size strings shown with them. update_texts takes the active language from the context and passes
 * its number to update_texts_for, which returns a reference to a static table, so callers may keep
 * it and no text is copied. Numbers without a table get English. The size strings all pass through
 * one_decimal, which keeps them independent of the locale.
 */
#include "velmora/update/update_texts.hpp"

#include <array>
#include <charconv>

#include "velmora/kit/i18n/catalog.hpp"
#include "velmora/kit/i18n/window.hpp"

namespace velmora::update {
namespace {

// The texts are matched to the fields of UpdateTexts by position alone. A new text has to enter
// every table at the same place: two swapped strings still compile, and a string left out shifts
// all later ones and leaves the last field without its text.
constexpr UpdateTexts english{
    "Software Update", "Automatically check for updates", "Check for updates", "Checking\u2026",
    "You are up to date", "New version", "Download update", "Downloading", "Show downloaded installer",
    "Install update", "Preparing installation\u2026",
    "Update ready. Save your work, quit the app normally, then reopen it.", "Update did not complete", "Cancel download",
    "This copy cannot update itself, so install the downloaded update by hand from the folder now shown."};

// The two Chinese tables share the up-to-date and failure texts.
constexpr std::string_view chinese_up_to_date = "已是最新版本";
// Both shared strings consist of characters that the two scripts write alike; a new wording with a
// differing character needs one constant per script.
constexpr std::string_view chinese_failed = "更新未完成";

constexpr UpdateTexts simplified_chinese{
    "软件更新", "自动检查更新", "检查更新", "正在检查…", chinese_up_to_date, "可更新到", "下载更新", "正在下载",
    "显示已下载的安装包", "安装更新", "正在准备安装…", "更新已准备好。请保存工作，正常退出应用后再打开。",
    chinese_failed, "取消下载", "此副本无法自行更新，请从现在显示的文件夹中手动安装已下载的更新。"};

// The wording differs too, not just the characters (安裝程式 here, 安装包 above), so this table cannot be
// derived from the simplified one by converting characters.
constexpr UpdateTexts traditional_chinese{
    "軟體更新", "自動檢查更新", "檢查更新", "正在檢查…", chinese_up_to_date, "可更新至", "下載更新", "正在下載",
    "顯示已下載的安裝程式", "安裝更新", "正在準備安裝…",
    "更新已準備就緒。請儲存工作，正常結束應用程式後重新開啟。", chinese_failed, "取消下載",
    "此副本無法自行更新，請從現在顯示的資料夾中手動安裝已下載的更新。"};

constexpr UpdateTexts japanese{
    "ソフトウェア更新", "更新を自動的に確認", "更新を確認", "確認中…", "最新バージョンです", "新しいバージョン",
    "更新をダウンロード", "ダウンロード中", "ダウンロード済みのファイルを表示", "更新をインストール",
    "インストールの準備中…", "更新の準備ができました。作業を保存し、アプリを終了して開き直してください。",
    "更新できませんでした", "ダウンロードを中止",
    "このコピーは自動で更新できないため、いま表示されたフォルダーからダウンロードした更新を手動でインストールしてください。"};

constexpr UpdateTexts korean{
    "소프트웨어 업데이트", "자동으로 업데이트 확인", "업데이트 확인", "확인 중…", "최신 버전입니다", "새 버전",
    "업데이트 다운로드", "다운로드 중", "다운로드한 설치 파일 보기", "업데이트 설치", "설치 준비 중…",
    "업데이트가 준비되었습니다. 작업을 저장하고 앱을 종료한 후 다시 여세요.", "업데이트를 완료할 수 없습니다", "다운로드 취소",
    "이 사본은 스스로 업데이트할 수 없으므로 지금 표시된 폴더에서 다운로드한 업데이트를 직접 설치하세요."};

constexpr UpdateTexts german{
    "Softwareupdate", "Automatisch nach Updates suchen", "Nach Updates suchen", "Suche läuft…",
    "Die Version ist aktuell", "Neue Version", "Update laden", "Download läuft",
    "Geladene Installationsdatei anzeigen", "Update installieren", "Installation wird vorbereitet…",
    "Update bereit. Arbeit speichern, App beenden und erneut öffnen.", "Update fehlgeschlagen", "Download abbrechen",
    "Diese Kopie kann sich nicht selbst aktualisieren, installieren Sie das geladene Update daher von Hand aus dem nun angezeigten Ordner."};

// The escapes stand for the typographic apostrophe and for a no-break space, which keeps the colon
// on the same line as the word before it.
constexpr UpdateTexts french{
    "Mises à jour", "Rechercher automatiquement les mises à jour", "Rechercher une mise à jour",
    "Recherche en cours…", "Votre version est à jour", "Nouvelle version", "Télécharger la mise à jour",
    "Téléchargement", "Afficher le programme téléchargé", "Installer la mise à jour",
    "Préparation de l\u2019installation…",
    "Mise à jour prête. Enregistrez votre travail, quittez puis rouvrez l\u2019application.",
    "Échec de la mise à jour", "Annuler le téléchargement",
    "Cette copie ne peut pas se mettre à jour elle-même\u00a0: installez à la main la mise à jour téléchargée depuis le dossier maintenant affiché."};

// Addresses the user informally ("Guarda tu trabajo"), unlike the French table with its "votre";
// new texts should keep each table's form.
constexpr UpdateTexts spanish{
    "Actualizaciones", "Buscar actualizaciones automáticamente", "Buscar actualizaciones", "Buscando…",
    "La versión está actualizada", "Nueva versión", "Descargar actualización", "Descargando",
    "Mostrar el instalador descargado", "Instalar actualización", "Preparando la instalación…",
    "Actualización lista. Guarda tu trabajo, cierra la aplicación y vuelve a abrirla.", "No se pudo actualizar",
    "Cancelar descarga",
    "Esta copia no puede actualizarse sola, así que instala a mano la actualización descargada desde la carpeta que ahora se muestra."};

// Brazilian wording ("Baixar", "aplicativo") that serves Portuguese as a whole, as "pt" has no
// regional variants here.
constexpr UpdateTexts portuguese{
    "Atualizações", "Verificar atualizações automaticamente", "Verificar atualizações", "Verificando…",
    "A versão está atualizada", "Nova versão", "Baixar atualização", "Baixando", "Mostrar o instalador baixado",
    "Instalar atualização", "Preparando a instalação…",
    "Atualização pronta. Salve seu trabalho, feche e reabra o aplicativo.", "Falha na atualização",
    "Cancelar download",
    "Esta cópia não pode se atualizar sozinha, então instale manualmente a atualização baixada a partir da pasta agora exibida."};

constexpr UpdateTexts russian{
    "Обновление программы", "Автоматически проверять обновления", "Проверить обновления", "Проверка…",
    "Установлена актуальная версия", "Новая версия", "Скачать обновление", "Загрузка",
    "Показать загруженный установщик", "Установить обновление", "Подготовка к установке…",
    "Обновление готово. Сохраните работу, закройте и снова откройте приложение.", "Не удалось обновить",
    "Отменить загрузку",
    "Эта копия не может обновиться сама, поэтому установите загруженное обновление вручную из папки, которая сейчас открыта."};

// Two-letter codes of the languages 3..9, in code order.
constexpr std::array<std::string_view, 7> two_letter{"ja", "ko", "de", "fr", "es", "pt", "ru"};

struct ByCode {
    std::string_view code;
    const UpdateTexts* texts;
};
// Rows are found by their code, so their order is free, unlike that of two_letter, where the
// position carries the language number.
constexpr std::array<ByCode, 7> by_code{{{"de", &german},
                                         {"ja", &japanese},
                                         {"es", &spanish},
                                         {"fr", &french},
                                         {"ko", &korean},
                                         {"pt", &portuguese},
                                         {"ru", &russian}}};

// std::to_chars ignores the locale and writes a point everywhere. The 32 characters suffice for
// megabytes: the largest 64-bit byte count gives "18446744073709.6", 16 characters.
std::string one_decimal(double value) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

// Code 5, for example, picks two_letter[2], "de", and then the German table; codes 0 and 10 get
// English.
const UpdateTexts& update_texts_for(std::uint8_t language_code) {
    if (language_code == 1) return simplified_chinese;
    if (language_code == 2) return traditional_chinese;
    // This test also keeps the index below within 0 to 6.
    if (language_code < 3 || language_code > 9) return english;
    const std::string_view code = two_letter[language_code - 3];
    for (const ByCode& row : by_code) {
        if (row.code == code) return *row.texts;
    }
    // Reached only if a code in two_letter has no row in by_code; at present each has one.
    return english;
}

// The numeric values of the language enumeration are the codes used above, so renumbering it would
// switch the tables.
const UpdateTexts& update_texts(const gui::Context& ctx) {
    return update_texts_for(static_cast<std::uint8_t>(kit::i18n::active_language(ctx)));
}

// Decimal megabytes of 1,000,000 bytes, not 1,048,576: 12,345,678 bytes become "12.3".
std::string megabytes(std::uint64_t bytes) { return one_decimal(static_cast<double>(bytes) / 1'000'000.0); }

// Expects the bare version, as the prefix is added without looking for one: "0.1.0" becomes
// "v0.1.0".
std::string version_text(std::string_view version) {
    std::string out;
    out.reserve(version.size() + 1);
    out.push_back('v');
    out.append(version);
    return out;
}

std::string size_text(std::uint64_t bytes) { return megabytes(bytes) + " MB"; }

// The unit is written once, after the total. Nothing is divided by the total, so zero is allowed
// and prints as "0.0".
std::string progress_text(std::uint64_t received, std::uint64_t total) {
    return megabytes(received) + " / " + megabytes(total) + " MB";
}

}  // namespace velmora::update
