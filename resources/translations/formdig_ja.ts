<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en">
<context>
    <name>TForm1</name>
    <message>
        <source>Show what was recovered</source>
        <translation>復元した内容を表示</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="59"/>
        <source>This file is not a program (neither a Windows, Linux nor macOS executable), or its headers are damaged.</source>
        <translation>このファイルは実行ファイル（Windows、Linux、macOS のプログラム）ではないか、ヘッダが壊れています。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="60"/>
        <source>This file cannot be read: %1</source>
        <translation>このファイルを読み込めません: %1</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="63"/>
        <source>This program is packed with %1, and its forms cannot be read.</source>
        <translation>このプログラムは %1 で圧縮されていて、フォームを読み出せません。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="47"/>
        <source>The file is cut short: some of its forms may be missing.</source>
        <translation>このファイルは途中で切れています。読み出せなかったフォームがあるかもしれません。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="49"/>
        <source>The program&apos;s resource directory is damaged: some of its forms may be missing.</source>
        <translation>このプログラムのリソースディレクトリが壊れています。読み出せなかったフォームがあるかもしれません。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="67"/>
        <source>No forms were found in this program.</source>
        <translation>このプログラムにはフォームが見つかりませんでした。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="143"/>
        <source>The program&apos;s folder cannot be written, so the files were saved in your documents folder.</source>
        <translation>プログラムのフォルダに書き込めないため、ドキュメントフォルダに保存しました。</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="108"/>
        <source>Programs (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so)</source>
        <translation>実行ファイル (*.exe *.dll *.bpl *.ocx *.scr *.cpl *.so)</translation>
    </message>
    <message>
        <location filename="../../app/main_window.cpp" line="108"/>
        <source>All files (*)</source>
        <translation>すべてのファイル (*)</translation>
    </message>
</context>
</TS>
