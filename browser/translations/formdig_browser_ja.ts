<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>QObject</name>
    <message>
        <source>Class</source>
        <translation>クラス</translation>
    </message>
    <message>
        <source>Detail</source>
        <translation>詳細</translation>
    </message>
    <message>
        <source>(no unit)</source>
        <translation>（ユニットなし）</translation>
    </message>
    <message>
        <source>unit</source>
        <translation>ユニット</translation>
    </message>
    <message>
        <source>field at offset %1</source>
        <translation>オフセット %1 のフィールド</translation>
    </message>
    <message>
        <source>method at %1</source>
        <translation>%1 のメソッド</translation>
    </message>
</context>
<context>
    <name>formdig::ComponentTreeModel</name>
    <message>
        <source>Non-visual component (an icon in the designer)</source>
        <translation>非ビジュアルコンポーネント（デザイナではアイコン）</translation>
    </message>
</context>
<context>
    <name>formdig::FormListModel</name>
    <message>
        <source>damaged: %1</source>
        <translation>破損: %1</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Class</source>
        <translation>クラス</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>バイト</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>種類</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状態</translation>
    </message>
</context>
<context>
    <name>formdig::PropertyModel</name>
    <message>
        <source>Event</source>
        <translation>イベント</translation>
    </message>
    <message>
        <source>Property</source>
        <translation>プロパティ</translation>
    </message>
    <message>
        <source>Handler</source>
        <translation>ハンドラ</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>値</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>アドレス</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>ユニット</translation>
    </message>
</context>
<context>
    <name>formdig::RecoveryBrowser</name>
    <message>
        <source>1252 Western European</source>
        <translation>1252 西ヨーロッパ</translation>
    </message>
    <message>
        <source>1250 Central European</source>
        <translation>1250 中央ヨーロッパ</translation>
    </message>
    <message>
        <source>1251 Cyrillic</source>
        <translation>1251 キリル</translation>
    </message>
    <message>
        <source>1253 Greek</source>
        <translation>1253 ギリシャ</translation>
    </message>
    <message>
        <source>1254 Turkish</source>
        <translation>1254 トルコ</translation>
    </message>
    <message>
        <source>932 Japanese (Shift_JIS)</source>
        <translation>932 日本語 (Shift_JIS)</translation>
    </message>
    <message>
        <source>936 Simplified Chinese (GBK)</source>
        <translation>936 簡体字中国語 (GBK)</translation>
    </message>
    <message>
        <source>949 Korean</source>
        <translation>949 韓国語</translation>
    </message>
    <message>
        <source>950 Traditional Chinese (Big5)</source>
        <translation>950 繁体字中国語 (Big5)</translation>
    </message>
    <message>
        <source>formdig</source>
        <translation>formdig</translation>
    </message>
    <message>
        <source>Collapse all</source>
        <translation>すべて折りたたむ</translation>
    </message>
    <message>
        <source>Expand to selection</source>
        <translation>選択まで展開</translation>
    </message>
    <message>
        <source>Overview</source>
        <translation>概要</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>画像</translation>
    </message>
    <message>
        <source>Draw the edited text</source>
        <translation>編集したテキストで再描画</translation>
    </message>
    <message>
        <source>Write a new program…</source>
        <translation>新しいプログラムを書き出す…</translation>
    </message>
    <message>
        <source>Load a translation…</source>
        <translation>翻訳カタログを読み込む…</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>テキスト</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>コード</translation>
    </message>
    <message>
        <source>Classes</source>
        <translation>クラス</translation>
    </message>
    <message>
        <source>Filter the strings</source>
        <translation>文字列を絞り込む</translation>
    </message>
    <message>
        <source>Strings</source>
        <translation>文字列</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>検索</translation>
    </message>
    <message>
        <source>File</source>
        <translation>ファイル</translation>
    </message>
    <message>
        <source>Compiler</source>
        <translation>コンパイラ</translation>
    </message>
    <message>
        <source>Evidence</source>
        <translation>根拠</translation>
    </message>
    <message>
        <source>Word size</source>
        <translation>ビット数</translation>
    </message>
    <message>
        <source>System</source>
        <translation>OS</translation>
    </message>
    <message>
        <source>Container</source>
        <translation>形式</translation>
    </message>
    <message>
        <source>Packing</source>
        <translation>圧縮</translation>
    </message>
    <message>
        <source>Forms</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Handlers</source>
        <translation>ハンドラ</translation>
    </message>
    <message>
        <source>Filter the properties</source>
        <translation>プロパティを絞り込む</translation>
    </message>
    <message>
        <source>Properties</source>
        <translation>プロパティ</translation>
    </message>
    <message>
        <source>Events</source>
        <translation>イベント</translation>
    </message>
    <message>
        <source>Main</source>
        <translation>メイン</translation>
    </message>
    <message>
        <source>Open…</source>
        <translation>開く…</translation>
    </message>
    <message>
        <source>Save project…</source>
        <translation>プロジェクトを保存…</translation>
    </message>
    <message>
        <source>Save form…</source>
        <translation>フォームを保存…</translation>
    </message>
    <message>
        <source>Save picture…</source>
        <translation>画像を保存…</translation>
    </message>
    <message>
        <source>Save symbols…</source>
        <translation>シンボルを保存…</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>戻る</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>進む</translation>
    </message>
    <message>
        <source>Search names, captions, handlers, addresses</source>
        <translation>名前・キャプション・ハンドラ・アドレスを検索</translation>
    </message>
    <message>
        <source>Code page:</source>
        <translation>コードページ:</translation>
    </message>
    <message>
        <source>Programs and form files (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib *.dfm *.lfm *.xfm *.fmx *.res);;Programs (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib);;Form files (*.dfm *.lfm *.xfm *.fmx *.res);;All files (*)</source>
        <translation>プログラムとフォームファイル (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib *.dfm *.lfm *.xfm *.fmx *.res);;プログラム (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so *.dylib);;フォームファイル (*.dfm *.lfm *.xfm *.fmx *.res);;すべてのファイル (*)</translation>
    </message>
    <message>
        <source>Open a program</source>
        <translation>プログラムを開く</translation>
    </message>
    <message>
        <source>Loading %1…</source>
        <translation>%1 を読み込み中…</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>1 form recovered</source>
        <translation>1 個のフォームを復元しました</translation>
    </message>
    <message>
        <source>%1 forms recovered</source>
        <translation>%1 個のフォームを復元しました</translation>
    </message>
    <message>
        <source> (library)</source>
        <translation>（ライブラリ）</translation>
    </message>
    <message>
        <source>64-bit</source>
        <translation>64 ビット</translation>
    </message>
    <message>
        <source>32-bit</source>
        <translation>32 ビット</translation>
    </message>
    <message>
        <source>Windows</source>
        <translation>Windows</translation>
    </message>
    <message>
        <source>Linux</source>
        <translation>Linux</translation>
    </message>
    <message>
        <source>macOS</source>
        <translation>macOS</translation>
    </message>
    <message>
        <source>not packed</source>
        <translation>圧縮なし</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 / %2</translation>
    </message>
    <message numerus="yes">
        <source> (%n damaged)</source>
        <translation><numerusform>（破損 %n）</numerusform></translation>
    </message>
    <message>
        <source>unknown (no type information found)</source>
        <translation>不明（型情報が見つかりません）</translation>
    </message>
    <message>
        <source>%1 is damaged: %2</source>
        <translation>%1 は破損しています: %2</translation>
    </message>
    <message>
        <source>Found</source>
        <translation>見つかったもの</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Where</source>
        <translation>場所</translation>
    </message>
    <message>
        <source>component</source>
        <translation>コンポーネント</translation>
    </message>
    <message>
        <source>%1.%2, handler at %3</source>
        <translation>%1.%2、ハンドラ %3</translation>
    </message>
    <message>
        <source>Linked</source>
        <translation>リンク日時</translation>
    </message>
    <message>
        <source>form file</source>
        <translation>フォームファイル</translation>
    </message>
    <message>
        <source>Save the picture file…</source>
        <translation>画像ファイルを保存…</translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation>埋め込み画像</translation>
    </message>
    <message>
        <source>The project was saved in %1</source>
        <translation>プロジェクトを %1 に保存しました</translation>
    </message>
    <message>
        <source>The symbols were saved in %1</source>
        <translation>シンボルを %1 に保存しました</translation>
    </message>
    <message>
        <source>%1 was saved in %2</source>
        <translation>%1 を %2 に保存しました</translation>
    </message>
    <message>
        <source>The picture was saved in %1</source>
        <translation>画像を %1 に保存しました</translation>
    </message>
    <message>
        <source>The picture could not be saved in %1</source>
        <translation>画像を %1 に保存できませんでした</translation>
    </message>
    <message>
        <source>Component</source>
        <translation>コンポーネント</translation>
    </message>
    <message>
        <source>Property</source>
        <translation>プロパティ</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>形式</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>バイト</translation>
    </message>
    <message>
        <source>(no picture: %1)</source>
        <translation>（画像ではありません: %1）</translation>
    </message>
    <message>
        <source>%1: [%2] %3</source>
        <translation>%1: [%2] %3</translation>
    </message>
    <message>
        <source>%1 is drawn from the edited text; write a new program to keep it</source>
        <translation>%1 を編集したテキストで描画しました。保存するには新しいプログラムを書き出してください</translation>
    </message>
    <message>
        <source>Translated forms: %1; write a new program to keep them</source>
        <translation>翻訳されたフォーム: %1。保存するには新しいプログラムを書き出してください</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>The new program was written: %1</source>
        <translation>新しいプログラムを書き出しました: %1</translation>
    </message>
    <message>
        <source>Save the project in</source>
        <translation>プロジェクトの保存先</translation>
    </message>
    <message>
        <source>Save the form in</source>
        <translation>フォームの保存先</translation>
    </message>
    <message>
        <source>Save the picture</source>
        <translation>画像を保存</translation>
    </message>
    <message>
        <source>PNG pictures (*.png)</source>
        <translation>PNG 画像 (*.png)</translation>
    </message>
    <message>
        <source>Save symbols</source>
        <translation>シンボルを保存</translation>
    </message>
    <message>
        <source>Format:</source>
        <translation>形式:</translation>
    </message>
    <message>
        <source>Save the symbols</source>
        <translation>シンボルを保存</translation>
    </message>
    <message>
        <source>Save the picture file</source>
        <translation>画像ファイルを保存</translation>
    </message>
    <message>
        <source>Write a new program</source>
        <translation>新しいプログラムを書き出す</translation>
    </message>
    <message>
        <source>Load a translation</source>
        <translation>翻訳カタログを読み込む</translation>
    </message>
    <message>
        <source>Catalogs (*.po)</source>
        <translation>カタログ (*.po)</translation>
    </message>
    <message>
        <source>Packed: %1 (opened in %2 ms)</source>
        <translation>圧縮: %1（%2 ミリ秒で展開）</translation>
    </message>
    <message>
        <source>Program</source>
        <translation>プログラム</translation>
    </message>
    <message>
        <source>Looking for programs in %1…</source>
        <translation>%1 のプログラムを探しています…</translation>
    </message>
    <message>
        <source>1 program with forms: double-click it to open it</source>
        <translation>フォームのあるプログラム 1 個: ダブルクリックで開きます</translation>
    </message>
    <message>
        <source>%1 programs with forms: double-click one to open it</source>
        <translation>フォームのあるプログラム %1 個: ダブルクリックで開きます</translation>
    </message>
    <message>
        <source>No Pascal was recovered for this handler</source>
        <translation>このハンドラの Pascal は復元されていません</translation>
    </message>
    <message>
        <source>The code of the selected component&apos;s first event</source>
        <translation>選択したコンポーネントの最初のイベントのコード</translation>
    </message>
    <message>
        <source>it is the program itself; choose a new file</source>
        <translation>プログラムそのものです。新しいファイルを選んでください</translation>
    </message>
    <message>
        <source>not a Windows program (%1): only the resources of a PE image can be written back</source>
        <translation>Windows のプログラムではありません (%1)。書き戻せるのは PE イメージのリソースだけです</translation>
    </message>
    <message>
        <source>packed with %1; its resources cannot be written back: unpack it first</source>
        <translation>%1 で圧縮されているため、リソースを書き戻せません。先に展開してください</translation>
    </message>
    <message>
        <source>the resources cannot be written back: %1</source>
        <translation>リソースを書き戻せません: %1</translation>
    </message>
    <message>
        <source>its headers leave no room for a resource directory</source>
        <translation>ヘッダーにリソースディレクトリの余地がありません</translation>
    </message>
    <message>
        <source>its headers leave no room for one more section</source>
        <translation>ヘッダーにセクションを追加する余地がありません</translation>
    </message>
    <message>
        <source>%1: &#x27;%2&#x27; has characters outside the program&#x27;s code page, and %3 reads no wide string into a text property</source>
        <translation>%1: &#x27;%2&#x27; にはプログラムのコードページにない文字があり、%3 はテキストプロパティにワイド文字列を読み込みません</translation>
    </message>
    <message>
        <source>%1: its value needs value type %2, which the form reader of %3 does not know</source>
        <translation>%1: この値には値の型 %2 が必要ですが、%3 のフォーム読み込みはこの型を知りません</translation>
    </message>
    <message>
        <source>its Authenticode signature was dropped: sign the new program again</source>
        <translation>Authenticode 署名を削除しました。新しいプログラムに署名し直してください</translation>
    </message>
    <message>
        <source>the data appended after the image moved by %1 bytes</source>
        <translation>イメージの後ろに付加されたデータが %1 バイト移動しました</translation>
    </message>
    <message>
        <source>larger than a form text can be</source>
        <translation>フォームのテキストとして大きすぎます</translation>
    </message>
    <message>
        <source>it is larger than %1 MiB</source>
        <translation>%1 MiB より大きいファイルです</translation>
    </message>
    <message>
        <source>form %1: %2 (%3) has no property %4 that its class publishes</source>
        <translation>フォーム %1: %2 (%3) のクラスは %4 というプロパティを公開していません</translation>
    </message>
    <message>
        <source>the program has no form %1</source>
        <translation>プログラムにフォーム %1 はありません</translation>
    </message>
    <message>
        <source>its X-Formdig-Codepage is no number</source>
        <translation>X-Formdig-Codepage が数値ではありません</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: the translation has characters code page %2 lacks</source>
        <translation>&quot;%1&quot;: 翻訳にコードページ %2 にない文字があります</translation>
    </message>
    <message>
        <source>%1: %2; its texts are left out</source>
        <translation>%1: %2。このフォームのテキストは除外しました</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: no such form in the program; skipped</source>
        <translation>&quot;%1&quot;: プログラムにこのフォームがないため、スキップしました</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: no such text in the program; skipped</source>
        <translation>&quot;%1&quot;: プログラムにこのテキストがないため、スキップしました</translation>
    </message>
    <message>
        <source>&quot;%1&quot;: the program&#x27;s text is no longer &quot;%2&quot;; skipped</source>
        <translation>&quot;%1&quot;: プログラムのテキストはもう &quot;%2&quot; ではないため、スキップしました</translation>
    </message>
    <message>
        <source>no translation</source>
        <translation>翻訳がありません</translation>
    </message>
    <message>
        <source>no such file</source>
        <translation>ファイルがありません</translation>
    </message>
    <message>
        <source>permission denied</source>
        <translation>アクセスが拒否されました</translation>
    </message>
    <message>
        <source>a folder, not a file</source>
        <translation>ファイルではなくフォルダーです</translation>
    </message>
    <message>
        <source>not a file</source>
        <translation>ファイルではありません</translation>
    </message>
    <message>
        <source>not a program, nor a text form formdig reads</source>
        <translation>プログラムでも、formdig が読めるテキスト形式のフォームでもありません</translation>
    </message>
    <message>
        <source>not a program, nor a text form formdig reads (%1)</source>
        <translation>プログラムでも、formdig が読めるテキスト形式のフォームでもありません (%1)</translation>
    </message>
    <message>
        <source>its PE headers are damaged</source>
        <translation>PE ヘッダーが壊れています</translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation>ファイルを読み込めません</translation>
    </message>
</context>
<context>
    <name>formdig::StringsModel</name>
    <message>
        <source>Text</source>
        <translation>テキスト</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>フォーム</translation>
    </message>
    <message>
        <source>Used in</source>
        <translation>使用箇所</translation>
    </message>
    <message>
        <source>Loaded by</source>
        <translation>読み込むコード</translation>
    </message>
</context>
</TS>
