-- Reference data of the demo database: the settlements of the district with their base
-- rent, their villages, and the permitted land uses with their coefficients.

INSERT INTO tz_willages VALUES (1, 'Приозёрское', 2.4000);
INSERT INTO tz_willages VALUES (2, 'Заречное', 1.2000);
INSERT INTO tz_willages VALUES (3, 'Сосновское', 1.3500);
INSERT INTO tz_willages VALUES (4, 'Берёзовское', 0.9500);
INSERT INTO tz_willages VALUES (5, 'Луговское', 0.8000);
INSERT INTO tz_willages VALUES (6, 'Красноборское', 1.1000);
INSERT INTO tz_willages VALUES (7, 'Михайловское', 0.9000);

-- id = settlement * 10 + 1..3
INSERT INTO tz_localities VALUES (11, 1, 'г. Приозёрск');
INSERT INTO tz_localities VALUES (12, 1, 'пос. Бурнево');
INSERT INTO tz_localities VALUES (13, 1, 'д. Кривко');
INSERT INTO tz_localities VALUES (21, 2, 'д. Заречье');
INSERT INTO tz_localities VALUES (22, 2, 'пос. Речной');
INSERT INTO tz_localities VALUES (23, 2, 'д. Мельничные Ручьи');
INSERT INTO tz_localities VALUES (31, 3, 'пос. Сосново');
INSERT INTO tz_localities VALUES (32, 3, 'д. Кривые Сосны');
INSERT INTO tz_localities VALUES (33, 3, 'д. Петяярви');
INSERT INTO tz_localities VALUES (41, 4, 'с. Берёзовка');
INSERT INTO tz_localities VALUES (42, 4, 'д. Мичуринское');
INSERT INTO tz_localities VALUES (43, 4, 'д. Ягодное');
INSERT INTO tz_localities VALUES (51, 5, 'пос. Луговой');
INSERT INTO tz_localities VALUES (52, 5, 'д. Раздолье');
INSERT INTO tz_localities VALUES (53, 5, 'д. Коробицыно');
INSERT INTO tz_localities VALUES (61, 6, 'с. Красный Бор');
INSERT INTO tz_localities VALUES (62, 6, 'д. Горки');
INSERT INTO tz_localities VALUES (63, 6, 'д. Ольховка');
INSERT INTO tz_localities VALUES (71, 7, 'д. Михайловка');
INSERT INTO tz_localities VALUES (72, 7, 'пос. Громово');
INSERT INTO tz_localities VALUES (73, 7, 'д. Васильево');

-- ut_for_org: 0 persons, 1 legal entities, 2 both
INSERT INTO tz_use_types VALUES (1, 'Для ведения личного подсобного хозяйства', 0.300000, 0);
INSERT INTO tz_use_types VALUES (2, 'Для индивидуального жилищного строительства', 1.000000, 0);
INSERT INTO tz_use_types VALUES (3, 'Для садоводства и огородничества', 0.125000, 0);
INSERT INTO tz_use_types VALUES (4, 'Для сенокошения и выпаса скота', 0.015000, 2);
INSERT INTO tz_use_types VALUES (5, 'Для сельскохозяйственного производства', 0.060000, 1);
INSERT INTO tz_use_types VALUES (6, 'Для размещения объектов торговли', 2.750000, 1);
INSERT INTO tz_use_types VALUES (7, 'Для размещения производственных и складских объектов', 1.850000, 1);
INSERT INTO tz_use_types VALUES (8, 'Для размещения гаражей и автостоянок', 1.200000, 2);
COMMIT;
