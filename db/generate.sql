-- Tenants, plots, contracts, accruals and payments, made up from lists of Russian names
-- and streets by a seeded pseudo-random sequence (the same seed gives the same database).
-- db/create-db runs DM_GENERATE with the number of tenants and removes these helpers
-- afterwards.
--
-- About 78% of the tenants are natural persons. Contracts open mostly in 2011; a few were
-- opened in 2010 and run through 2011, a few ran from 2009 to 2010, and a few open in
-- 2012. Each contract leases 1 to 5 plots of one settlement; rent is accrued per plot and
-- year, and payments cover it fully, in part, not at all or slightly more.

CREATE TABLE gen_words (
  kind  CHAR(2) NOT NULL,   -- SN surname, FM/FF first name, PN patronymic, ST street,
                            -- OF legal form, OA/ON company name words, DR direction
  idx   INTEGER NOT NULL,
  m     VARCHAR(60) NOT NULL,
  f     VARCHAR(60),
  PRIMARY KEY (kind, idx)
);

SET TERM ^;
-- Loads one list: the words are separated by "|", a masculine/feminine pair by "/".
CREATE PROCEDURE gen_load (kind CHAR(2), words VARCHAR(8000)) AS
  DECLARE n INTEGER = 0;
  DECLARE p INTEGER;
  DECLARE w VARCHAR(200);
  DECLARE s INTEGER;
BEGIN
  words = words || '|';
  WHILE (CHAR_LENGTH(words) > 0) DO BEGIN
    p = POSITION('|' IN words);
    w = TRIM(SUBSTRING(words FROM 1 FOR p - 1));
    words = SUBSTRING(words FROM p + 1);
    IF (w <> '') THEN BEGIN
      s = POSITION('/' IN w);
      IF (s > 0) THEN
        INSERT INTO gen_words VALUES (:kind, :n, SUBSTRING(:w FROM 1 FOR :s - 1), SUBSTRING(:w FROM :s + 1));
      ELSE
        INSERT INTO gen_words VALUES (:kind, :n, :w, NULL);
      n = n + 1;
    END
  END
END^
SET TERM ;^

EXECUTE PROCEDURE gen_load('SN', 'Иванов|Петров|Смирнов|Кузнецов|Соколов|Попов|Лебедев|Козлов|Новиков|Морозов|Волков|Соловьёв|Васильев|Зайцев|Павлов|Семёнов|Голубев|Виноградов|Богданов|Воробьёв|Фёдоров|Михайлов|Беляев|Тарасов|Белов|Комаров|Орлов|Киселёв|Макаров|Андреев|Ковалёв|Ильин|Гусев|Титов|Кузьмин|Кудрявцев|Баранов|Куликов|Алексеев|Степанов|Яковлев|Сорокин|Сергеев|Романов|Захаров|Борисов|Королёв|Герасимов|Пономарёв|Григорьев|Ёлкин|Ершов|Щербаков|Жуков|Чернов|Абрамов|Никитин|Шубин|Юдин|Лазарев');
EXECUTE PROCEDURE gen_load('FM', 'Александр|Алексей|Андрей|Борис|Василий|Виктор|Владимир|Геннадий|Дмитрий|Евгений|Иван|Игорь|Константин|Михаил|Николай|Олег|Павел|Пётр|Сергей|Юрий|Анатолий|Валерий|Григорий|Степан');
EXECUTE PROCEDURE gen_load('FF', 'Анна|Валентина|Галина|Елена|Ирина|Любовь|Людмила|Мария|Надежда|Наталья|Нина|Ольга|Светлана|Татьяна|Юлия|Екатерина|Зинаида|Раиса|Тамара|Вера');
EXECUTE PROCEDURE gen_load('PN', 'Александрович/Александровна|Алексеевич/Алексеевна|Андреевич/Андреевна|Борисович/Борисовна|Васильевич/Васильевна|Викторович/Викторовна|Владимирович/Владимировна|Геннадьевич/Геннадьевна|Дмитриевич/Дмитриевна|Евгеньевич/Евгеньевна|Иванович/Ивановна|Игоревич/Игоревна|Константинович/Константиновна|Михайлович/Михайловна|Николаевич/Николаевна|Олегович/Олеговна|Павлович/Павловна|Петрович/Петровна|Сергеевич/Сергеевна|Юрьевич/Юрьевна|Анатольевич/Анатольевна|Григорьевич/Григорьевна|Степанович/Степановна');
EXECUTE PROCEDURE gen_load('ST', 'ул. Лесная|ул. Центральная|ул. Садовая|ул. Школьная|ул. Набережная|ул. Полевая|пер. Озёрный|ул. Советская|ул. Молодёжная|ул. Заречная|ул. Новая|ул. Луговая|ул. Сосновая|ул. Берёзовая|ул. Ленина|ул. Гагарина|ул. Мира|пер. Почтовый|ул. Железнодорожная|ул. Кирова|ул. Речная|ул. Ключевая|ул. Победы|ул. Первомайская');
EXECUTE PROCEDURE gen_load('OF', 'ООО|ООО|ООО|ЗАО|ОАО|СПК|КФХ');
EXECUTE PROCEDURE gen_load('OA', 'Северный|Озёрный|Лесной|Новый|Зелёный|Приозёрский|Сосновый|Луговой|Ладожский|Карельский|Балтийский|Вуоксинский|Западный|Первый|Речной');
EXECUTE PROCEDURE gen_load('ON', 'берег|край|дом|альянс|проект|ресурс|капитал|стандарт|союз|терминал|двор|агрохолдинг|лесхоз|стройсервис|продукт');
EXECUTE PROCEDURE gen_load('DR', 'север|юг|запад|восток|северо-запад|северо-восток|юго-запад|юго-восток');
COMMIT;

SET TERM ^;
CREATE PROCEDURE dm_generate (tenants INTEGER, seed INTEGER) AS
  DECLARE s BIGINT;
  DECLARE i INTEGER = 0;
  DECLARE k INTEGER;
  DECLARE plots INTEGER;
  DECLARE n_sn INTEGER; DECLARE n_fm INTEGER; DECLARE n_ff INTEGER; DECLARE n_pn INTEGER;
  DECLARE n_st INTEGER; DECLARE n_of INTEGER; DECLARE n_oa INTEGER; DECLARE n_on INTEGER;
  DECLARE n_dr INTEGER; DECLARE n_w INTEGER;
  DECLARE is_org SMALLINT;
  DECLARE female SMALLINT;
  DECLARE wil INTEGER;
  DECLARE rate NUMERIC(9,4);
  DECLARE loc VARCHAR(60);
  DECLARE home VARCHAR(60);
  DECLARE w1 VARCHAR(60); DECLARE w2 VARCHAR(60); DECLARE w3 VARCHAR(60);
  DECLARE pname VARCHAR(150);
  DECLARE padress VARCHAR(200);
  DECLARE pinn VARCHAR(12);
  DECLARE odate DATE;
  DECLARE cdate DATE;
  DECLARE period INTEGER;
  DECLARE ut INTEGER;
  DECLARE kk NUMERIC(9,6);
  DECLARE asize INTEGER;
  DECLARE aadress VARCHAR(200);
  DECLARE y INTEGER;
  DECLARE y_last INTEGER;
  DECLARE months INTEGER;
  DECLARE acsum NUMERIC(15,2);
  DECLARE paysum NUMERIC(15,2);
  DECLARE share INTEGER;
  DECLARE id_land INTEGER = 0;
  DECLARE id_acc INTEGER = 0;
  DECLARE id_pay INTEGER = 0;
BEGIN
  s = MOD(seed, 2147483646) + 1;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'SN' INTO n_sn;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'FM' INTO n_fm;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'FF' INTO n_ff;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'PN' INTO n_pn;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'ST' INTO n_st;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'OF' INTO n_of;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'OA' INTO n_oa;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'ON' INTO n_on;
  SELECT COUNT(*) FROM gen_words WHERE kind = 'DR' INTO n_dr;
  SELECT COUNT(*) FROM tz_willages INTO n_w;

  WHILE (i < tenants) DO BEGIN
    i = i + 1;
    s = MOD(s * 48271, 2147483647); is_org = IIF(MOD(s, 100) < 22, 1, 0);
    s = MOD(s * 48271, 2147483647); wil = 1 + MOD(s, n_w);
    SELECT w_rate FROM tz_willages WHERE id_willage = :wil INTO rate;
    s = MOD(s * 48271, 2147483647);
    SELECT l_name FROM tz_localities WHERE id_locality = :wil * 10 + 1 + MOD(:s, 3) INTO home;
    s = MOD(s * 48271, 2147483647);
    SELECT m FROM gen_words WHERE kind = 'ST' AND idx = MOD(:s, :n_st) INTO w3;

    IF (is_org = 0) THEN BEGIN
      s = MOD(s * 48271, 2147483647); female = IIF(MOD(s, 100) < 45, 1, 0);
      s = MOD(s * 48271, 2147483647);
      SELECT m FROM gen_words WHERE kind = 'SN' AND idx = MOD(:s, :n_sn) INTO w1;
      s = MOD(s * 48271, 2147483647);
      IF (female = 1) THEN
        SELECT m FROM gen_words WHERE kind = 'FF' AND idx = MOD(:s, :n_ff) INTO w2;
      ELSE
        SELECT m FROM gen_words WHERE kind = 'FM' AND idx = MOD(:s, :n_fm) INTO w2;
      s = MOD(s * 48271, 2147483647);
      pname = IIF(female = 1, w1 || 'а', w1) || ' ' || w2 || ' ' ||
              (SELECT IIF(:female = 1, f, m) FROM gen_words WHERE kind = 'PN' AND idx = MOD(:s, :n_pn));
      -- Some tenants are town dwellers leasing a plot in the country.
      s = MOD(s * 48271, 2147483647);
      IF (MOD(s, 100) < 15) THEN home = 'г. Санкт-Петербург';
      s = MOD(s * 48271, 2147483647);
      padress = home || ', ' || w3 || ', д. ' || (1 + MOD(s, 60));
      IF (home STARTING WITH 'г.' OR home STARTING WITH 'пос.') THEN BEGIN
        s = MOD(s * 48271, 2147483647);
        padress = padress || ', кв. ' || (1 + MOD(s, 120));
      END
      s = MOD(s * 48271, 2147483647);
      pinn = '47' || LPAD(CAST(MOD(s * 7, 10000000000) AS VARCHAR(10)), 10, '0');
    END ELSE BEGIN
      s = MOD(s * 48271, 2147483647);
      SELECT m FROM gen_words WHERE kind = 'OF' AND idx = MOD(:s, :n_of) INTO w1;
      s = MOD(s * 48271, 2147483647);
      SELECT m FROM gen_words WHERE kind = 'OA' AND idx = MOD(:s, :n_oa) INTO w2;
      s = MOD(s * 48271, 2147483647);
      pname = w1 || ' «' || w2 || ' ' || (SELECT m FROM gen_words WHERE kind = 'ON' AND idx = MOD(:s, :n_on)) || '»';
      s = MOD(s * 48271, 2147483647);
      padress = home || ', ' || w3 || ', д. ' || (1 + MOD(s, 40));
      s = MOD(s * 48271, 2147483647);
      IF (MOD(s, 2) = 0) THEN padress = padress || ', оф. ' || (1 + MOD(s, 30));
      s = MOD(s * 48271, 2147483647);
      pinn = '47' || LPAD(CAST(MOD(s, 100000000) AS VARCHAR(8)), 8, '0');
    END
    INSERT INTO t_persons VALUES (:i, :is_org, :pname, :padress, :pinn);

    -- The contract's term.
    s = MOD(s * 48271, 2147483647); period = MOD(s, 100);
    s = MOD(s * 48271, 2147483647);
    IF (period < 6) THEN BEGIN
      odate = DATEADD(MOD(s, 300) DAY TO DATE '2009-02-01');
      cdate = DATEADD(-1 DAY TO DATEADD(1 YEAR TO odate));
    END ELSE IF (period < 14) THEN BEGIN
      odate = DATEADD(MOD(s, 330) DAY TO DATE '2010-01-15');
      cdate = DATEADD(-1 DAY TO DATEADD(3 YEAR TO odate));
    END ELSE IF (period < 18) THEN BEGIN
      odate = DATEADD(MOD(s, 150) DAY TO DATE '2012-01-16');
      cdate = DATEADD(-1 DAY TO DATEADD(5 YEAR TO odate));
    END ELSE BEGIN
      odate = DATEADD(MOD(s, 340) DAY TO DATE '2011-01-10');
      s = MOD(s * 48271, 2147483647);
      IF (MOD(s, 10) < 3) THEN
        cdate = DATEADD(11 MONTH TO odate);
      ELSE
        cdate = DATEADD(-1 DAY TO DATEADD((3 + MOD(s, 3) * 2) YEAR TO odate));
    END
    INSERT INTO t_contracts VALUES (:i, :i, :wil,
      IIF(:i < 10000, LPAD(:i, 4, '0'), CAST(:i AS VARCHAR(10))) || '/' || SUBSTRING(EXTRACT(YEAR FROM :odate) FROM 3 FOR 2),
      :odate, :cdate);

    s = MOD(s * 48271, 2147483647); k = MOD(s, 100);
    plots = CASE WHEN k < 40 THEN 1 WHEN k < 65 THEN 2 WHEN k < 80 THEN 3 WHEN k < 92 THEN 4 ELSE 5 END;
    WHILE (plots > 0) DO BEGIN
      plots = plots - 1;
      id_land = id_land + 1;
      s = MOD(s * 48271, 2147483647);
      k = MOD(s, 5);
      ut = IIF(is_org = 0, DECODE(k, 0, 1, 1, 2, 2, 3, 3, 4, 8), DECODE(k, 0, 4, 1, 5, 2, 6, 3, 7, 8));
      -- Persons lease mostly house and garden plots.
      IF (is_org = 0 AND ut IN (4, 8) AND MOD(s, 3) > 0) THEN ut = 1 + MOD(s, 3);
      SELECT ut_kkorr FROM tz_use_types WHERE id_use_type = :ut INTO kk;
      s = MOD(s * 48271, 2147483647);
      asize = CASE ut
        WHEN 1 THEN 600 + MOD(s, 39) * 50
        WHEN 2 THEN 800 + MOD(s, 15) * 50
        WHEN 3 THEN 400 + MOD(s, 17) * 50
        WHEN 4 THEN 5000 + MOD(s, 91) * 500
        WHEN 5 THEN 20000 + MOD(s, 481) * 1000
        WHEN 6 THEN 100 + MOD(s, 29) * 50
        WHEN 7 THEN 1000 + MOD(s, 39) * 500
        ELSE 24 + MOD(s, 50) * 12 END;
      s = MOD(s * 48271, 2147483647);
      SELECT l_name FROM tz_localities WHERE id_locality = :wil * 10 + 1 + MOD(:s, 3) INTO loc;
      s = MOD(s * 48271, 2147483647);
      IF (ut IN (4, 5)) THEN
        aadress = loc || ', ' || (1 + MOD(s, 6)) || ' км на ' ||
                  (SELECT m FROM gen_words WHERE kind = 'DR' AND idx = MOD(:s, :n_dr));
      ELSE
        aadress = loc || ', ' || (SELECT m FROM gen_words WHERE kind = 'ST' AND idx = MOD(:s, :n_st)) ||
                  ', уч. ' || (1 + MOD(s / 7, 80));
      INSERT INTO t_lands VALUES (:id_land, :wil, :ut,
        '47:03:' || LPAD(:wil * 100 + MOD(:s, 97), 7, '0') || ':' || :id_land, :aadress, :asize);
      INSERT INTO t_contract_lands VALUES (:i, :id_land);

      -- Rent per year of the term, for the months the contract runs in it.
      y = EXTRACT(YEAR FROM odate);
      -- Accrued up to the end of 2011, the year the data describes; contracts of 2012 have their first year.
      y_last = MINVALUE(EXTRACT(YEAR FROM cdate), MAXVALUE(2011, EXTRACT(YEAR FROM odate)));
      WHILE (y <= y_last) DO BEGIN
        months = IIF(y = EXTRACT(YEAR FROM cdate), EXTRACT(MONTH FROM cdate), 12)
               - IIF(y = EXTRACT(YEAR FROM odate), EXTRACT(MONTH FROM odate), 1) + 1;
        acsum = CAST(CAST(asize AS DOUBLE PRECISION) * rate * kk * months / 12 AS NUMERIC(15,2));
        IF (acsum < 1) THEN acsum = 1;
        id_acc = id_acc + 1;
        INSERT INTO t_accruals VALUES (:id_acc, :i, :id_land, :y, :acsum);
        BEGIN
          s = MOD(s * 48271, 2147483647); k = MOD(s, 100);
          share = CASE WHEN k < 68 THEN 100 WHEN k < 85 THEN 30 + MOD(s, 61) WHEN k < 95 THEN 0 ELSE 105 + MOD(s, 6) END;
          paysum = CAST(acsum * share / 100 AS NUMERIC(15,2));
          s = MOD(s * 48271, 2147483647);
          IF (paysum > 0 AND paysum < 2000) THEN BEGIN
            id_pay = id_pay + 1;
            INSERT INTO t_payments VALUES (:id_pay, :id_acc,
              MAXVALUE(:odate, DATEADD(MOD(:s, 300) DAY TO CAST(:y || '-02-01' AS DATE))), :paysum);
          END ELSE IF (paysum > 0) THEN BEGIN
            -- Larger rents are paid in two halves, in spring and in autumn.
            id_pay = id_pay + 1;
            INSERT INTO t_payments VALUES (:id_pay, :id_acc,
              MAXVALUE(:odate, DATEADD(MOD(:s, 90) DAY TO CAST(:y || '-03-01' AS DATE))), CAST(:paysum / 2 AS NUMERIC(15,2)));
            id_pay = id_pay + 1;
            INSERT INTO t_payments VALUES (:id_pay, :id_acc,
              MAXVALUE(:odate, DATEADD(MOD(:s, 60) DAY TO CAST(:y || '-09-15' AS DATE))),
              :paysum - CAST(:paysum / 2 AS NUMERIC(15,2)));
          END
        END
        y = y + 1;
      END
    END
  END
END^
SET TERM ;^
COMMIT;
