<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>MergeDemo</name>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>the database lists no settlement with id %1</source>
        <translation>в базе данных нет поселения с номером %1</translation>
    </message>
    <message>
        <source>%1: %2 tenants, %3 land plots, %4 totals by land use</source>
        <translation>%1: арендаторов — %2, земельных участков — %3, итогов по видам использования — %4</translation>
    </message>
    <message>
        <source>%1: %2 contracts</source>
        <translation>%1: договоров — %2</translation>
    </message>
    <message>
        <source>%1 sets the period of the contracts report; the tenants report has one date, --date</source>
        <translation>%1 задаёт период отчёта contracts; у отчёта tenants одна дата, --date</translation>
    </message>
    <message>
        <source>%1 belongs to the tenants report; the contracts report takes the period --from and --to</source>
        <translation>%1 относится к отчёту tenants; отчёт contracts задаётся периодом --from и --to</translation>
    </message>
    <message>
        <source>The period&apos;s start --from %1 lies after its end --to %2</source>
        <translation>Начало периода --from %1 позже его конца --to %2</translation>
    </message>
    <message>
        <source>password of the database user IS_USER (or DOCMILL_DB_PASSWORD, which other users of the machine cannot read)</source>
        <translation>пароль пользователя базы данных IS_USER (или DOCMILL_DB_PASSWORD, которую другие пользователи машины не видят)</translation>
    </message>
    <message>
        <source>Firebird server that opens the demo&apos;s database (or DOCMILL_DB_SERVER); without it the embedded engine opens the file</source>
        <translation>сервер Firebird, который открывает базу данных примера (или DOCMILL_DB_SERVER); без него файл открывает встроенный движок</translation>
    </message>
    <message>
        <source>program that opens a finished report, or none (or DOCMILL_VIEWER); without it the desktop&apos;s handler for .docx files</source>
        <translation>программа, которая открывает готовый отчёт, или none (или DOCMILL_VIEWER); без неё — программа рабочего стола для файлов .docx</translation>
    </message>
    <message>
        <source>write one report without a window (FILE .docx, or .doc through LibreOffice)</source>
        <translation>записать один отчёт без окна (ФАЙЛ .docx или .doc через LibreOffice)</translation>
    </message>
    <message>
        <source>--report must be %1, not &quot;%2&quot;</source>
        <translation>--report: отчёт %1, а не &quot;%2&quot;</translation>
    </message>
    <message>
        <source> or </source>
        <translation> или </translation>
    </message>
    <message>
        <source>the file the report is written to</source>
        <translation>файл, в который записывается отчёт</translation>
    </message>
    <message>
        <source>id of the settlement (default 0: all)</source>
        <translation>номер поселения (по умолчанию 0 — все)</translation>
    </message>
    <message>
        <source>--settlement must be a whole number</source>
        <translation>--settlement: нужно целое число</translation>
    </message>
    <message>
        <source>--settlement: a settlement&apos;s id cannot be negative (%1); all settlements are 0</source>
        <translation>--settlement: номер поселения не может быть отрицательным (%1); все поселения — 0</translation>
    </message>
    <message>
        <source>0 all tenants (default), 1 natural persons, 2 legal entities</source>
        <translation>0 — все арендаторы (по умолчанию), 1 — физические лица, 2 — юридические лица</translation>
    </message>
    <message>
        <source>--tenant-type must be 0, 1 or 2</source>
        <translation>--tenant-type: нужно 0, 1 или 2</translation>
    </message>
    <message>
        <source>date of the tenants report (default 31.12.2011)</source>
        <translation>дата отчёта tenants (по умолчанию 31.12.2011)</translation>
    </message>
    <message>
        <source>start of the contracts report&apos;s period (default 01.01.2011)</source>
        <translation>начало периода отчёта contracts (по умолчанию 01.01.2011)</translation>
    </message>
    <message>
        <source>end of the contracts report&apos;s period (default 31.12.2011)</source>
        <translation>конец периода отчёта contracts (по умолчанию 31.12.2011)</translation>
    </message>
    <message>
        <source>show this text</source>
        <translation>показать эту справку</translation>
    </message>
    <message>
        <source>Cannot open &quot;%1&quot;: %2</source>
        <translation>Не удалось открыть &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>Cannot save &quot;%1&quot;: %2</source>
        <translation>Не удалось сохранить &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>The document &quot;%1&quot; cannot be opened: %2</source>
        <translation>Документ &quot;%1&quot; не удаётся открыть: %2</translation>
    </message>
    <message>
        <source>cannot create a temporary file in &quot;%1&quot; (%2)</source>
        <translation>не удаётся создать временный файл в &quot;%1&quot; (%2)</translation>
    </message>
    <message>
        <source>cannot create a temporary folder (%1)</source>
        <translation>не удаётся создать временную папку (%1)</translation>
    </message>
    <message>
        <source>cannot create the archive (%1)</source>
        <translation>не удаётся создать архив (%1)</translation>
    </message>
    <message>
        <source>cannot write the archive (%1)</source>
        <translation>не удаётся записать архив (%1)</translation>
    </message>
    <message>
        <source>LibreOffice, which converts it, is not installed (no soffice on PATH)</source>
        <translation>LibreOffice, который его преобразует, не установлен (soffice нет в PATH)</translation>
    </message>
    <message>
        <source>saving as %1 needs LibreOffice, which is not installed (no soffice on PATH)</source>
        <translation>для сохранения в %1 нужен LibreOffice, а он не установлен (soffice нет в PATH)</translation>
    </message>
    <message>
        <source>LibreOffice did not finish the conversion within %1 s</source>
        <translation>LibreOffice не закончил преобразование за %1 с</translation>
    </message>
    <message>
        <source>LibreOffice could not convert it (%1)</source>
        <translation>LibreOffice не смог его преобразовать (%1)</translation>
    </message>
    <message>
        <source>LibreOffice could not be started (%1)</source>
        <translation>LibreOffice не удалось запустить (%1)</translation>
    </message>
    <message>
        <source>%1Field &apos;%2&apos; not found</source>
        <translation>%1Поле &apos;%2&apos; не найдено</translation>
    </message>
    <message>
        <source>--%1 must be a date written DD.MM.YYYY, not &quot;%2&quot;</source>
        <translation>--%1: нужна дата в виде ДД.ММ.ГГГГ, а не &quot;%2&quot;</translation>
    </message>
    <message>
        <source>The option --%1 needs a value</source>
        <translation>Параметру --%1 не задано значение</translation>
    </message>
    <message>
        <source>Unknown argument %1</source>
        <translation>Неизвестный аргумент %1</translation>
    </message>
    <message>
        <source>Unknown argument</source>
        <translation>Неизвестный аргумент</translation>
    </message>
    <message>
        <source>The report options need --report %1</source>
        <translation>Параметрам отчёта нужен --report %1</translation>
    </message>
    <message>
        <source>--report needs --%1 %2</source>
        <translation>Для --report нужен --%1 %2</translation>
    </message>
    <message>
        <source>the viewer &quot;%1&quot; could not be started (%2)</source>
        <translation>программа просмотра &quot;%1&quot; не запускается (%2)</translation>
    </message>
    <message>
        <source>The report was saved to &quot;%1&quot;, but it could not be shown: %2.

Open the folder that holds it?</source>
        <translation>Отчёт сохранён в файл &quot;%1&quot;, но показать его не удалось: %2.

Открыть папку с отчётом?</translation>
    </message>
    <message>
        <source>The folder &quot;%1&quot; could not be opened either.</source>
        <translation>Папку &quot;%1&quot; открыть тоже не удалось.</translation>
    </message>
    <message>
        <source>Cannot copy the demo database &quot;%1&quot; to &quot;%2&quot;: %3</source>
        <translation>Не удалось скопировать базу данных примера &quot;%1&quot; в &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <source>Cannot make the lock folder &quot;%1&quot; of the embedded Firebird engine (%2)</source>
        <translation>Не удалось создать папку блокировок &quot;%1&quot; встроенного движка Firebird (%2)</translation>
    </message>
    <message>
        <source>The lock folder &quot;%1&quot; of the embedded Firebird engine is not the user&apos;s own; set FIREBIRD_LOCK to a folder of your own</source>
        <translation>Папка блокировок &quot;%1&quot; встроенного движка Firebird принадлежит не вам; укажите в FIREBIRD_LOCK свою папку</translation>
    </message>
</context>
</TS>
